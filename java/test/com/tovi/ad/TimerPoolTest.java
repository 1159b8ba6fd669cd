package com.tovi.ad;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertNotSame;
import static org.junit.jupiter.api.Assertions.assertSame;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.lang.reflect.Field;
import java.util.ArrayList;
import java.util.HashSet;
import java.util.List;
import java.util.Set;
import java.util.Timer;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.concurrent.atomic.AtomicLong;
import java.util.concurrent.atomic.AtomicReference;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;

/**
 * The pool of timer threads behind {@link Ad_Utils#CreateTimer}: each timer on a thread of its
 * own while it lives, a cancelled timer's thread handed to the next one, idle threads bounded and
 * ending; and through the library, ad deliveries after warm-up that start no thread.
 */
class TimerPoolTest extends WithAdServer {
  private final List<Timer> started = new ArrayList<>();

  /** A timer's ticks: how many, the thread of the last one, when the first began. */
  static final class Ticks implements Runnable {
    final AtomicInteger count = new AtomicInteger();
    final AtomicReference<Thread> thread = new AtomicReference<>();
    final AtomicLong firstNs = new AtomicLong();

    @Override
    public void run() {
      firstNs.compareAndSet(0, System.nanoTime());
      thread.set(Thread.currentThread());
      count.incrementAndGet();
    }
  }

  private Timer start(long delayMs, long periodMs, Runnable body) {
    Timer t = Ad_Timer.start("toviad-timer-test", delayMs, periodMs, body);
    assertNotNull(t);
    started.add(t);
    return t;
  }

  @BeforeEach
  void emptyPool() {
    Ad_Timer.endIdleThreads();
  }

  @AfterEach
  void cancelAll() {
    for (Timer t : started) {
      t.cancel();
    }
    Ad_Timer.setIdleLimitMs(Ad_Timer.IDLE_LIMIT_MS);
    Ad_Timer.endIdleThreads();
  }

  @Test
  void aCancelEndsThatTimerOnlyAndItsThreadServesTheNextTimer() throws Exception {
    Ticks a = new Ticks();
    Ticks b = new Ticks();
    Timer ta = start(0, 2, a);
    start(0, 2, b);
    assertTrue(Waits.eventually(() -> a.count.get() > 2 && b.count.get() > 2, 5_000));
    assertNotSame(a.thread.get(), b.thread.get(), "two live timers share a thread");
    ta.cancel();
    ta.cancel(); // a second cancel of the same timer changes nothing
    int seenA = a.count.get();
    int seenB = b.count.get();
    Thread.sleep(60);
    assertEquals(seenA, a.count.get(), "the cancelled timer ticked on");
    assertTrue(b.count.get() > seenB, "the other timer stopped with it");

    int threads = Ad_Timer.threadsStarted();
    Ticks c = new Ticks();
    start(0, 2, c);
    assertTrue(Waits.eventually(() -> c.count.get() > 0, 5_000));
    assertSame(a.thread.get(), c.thread.get(), "the next timer took up the idle thread");
    assertEquals(threads, Ad_Timer.threadsStarted(), "a thread was started although one was idle");
    assertEquals("toviad-timer-test", c.thread.get().getName());
    int seenB2 = b.count.get();
    Thread.sleep(30);
    assertTrue(b.count.get() > seenB2, "the second cancel reached another timer");
  }

  @Test
  void aThreadIsHandedOnOnlyOnceTheCancelledTimersRunningTickHasReturned() throws Exception {
    // The polling routine cancels its timer and goes on working in the same tick for a while:
    // a timer started meanwhile must not wait behind it.
    CountDownLatch inTick = new CountDownLatch(1);
    CountDownLatch release = new CountDownLatch(1);
    AtomicInteger aRuns = new AtomicInteger();
    AtomicReference<Thread> aThread = new AtomicReference<>();
    Timer ta =
        start(
            0,
            1,
            () -> {
              aRuns.incrementAndGet();
              aThread.set(Thread.currentThread());
              inTick.countDown();
              try {
                release.await(10, TimeUnit.SECONDS);
              } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
              }
            });
    assertTrue(inTick.await(5, TimeUnit.SECONDS));
    ta.cancel();
    Ticks b = new Ticks();
    start(0, 5, b);
    assertTrue(Waits.eventually(() -> b.count.get() > 0, 2_000),
        "a new timer waited behind the cancelled timer's tick");
    assertNotSame(aThread.get(), b.thread.get());
    release.countDown();
    assertTrue(Waits.eventually(() -> Ad_Timer.idleThreads() == 1, 5_000),
        "the thread became idle once the tick returned");
    assertEquals(1, Ad_Timer.servingThreads(), "only the second timer is served");
    // A late tick of the cancelled timer never runs the timer that takes up its thread: the
    // next timer's first tick comes at its own time, on that thread.
    Ticks c = new Ticks();
    long t0 = System.nanoTime();
    start(150, 1_000, c);
    assertTrue(Waits.eventually(() -> c.count.get() > 0, 5_000));
    assertSame(aThread.get(), c.thread.get());
    assertTrue(c.firstNs.get() - t0 >= TimeUnit.MILLISECONDS.toNanos(140),
        "the next timer ran " + (c.firstNs.get() - t0) / 1_000_000 + " ms after its start");
    assertEquals(1, aRuns.get(), "the cancelled timer ran again");
  }

  @Test
  void aTickOfACancelledTimerNeverRunsTheNextTimerOfItsThread() throws Exception {
    // A tick that its thread took up just before the cancel: made certain here by holding the
    // pool's lock while the tick waits to enter, then cancelling and starting the next timer on
    // the same thread. When the late tick goes on, it must run neither timer.
    Field lockField = Ad_Timer.class.getDeclaredField("lock");
    lockField.setAccessible(true);
    Object poolLock = lockField.get(null);
    Ticks a = new Ticks();
    Timer ta = start(0, 1, a);
    assertTrue(Waits.eventually(() -> a.count.get() > 2, 5_000));
    Thread thread = a.thread.get();
    Ticks c = new Ticks();
    long t0;
    int aSeen;
    synchronized (poolLock) {
      assertTrue(Waits.eventually(() -> thread.getState() == Thread.State.BLOCKED, 5_000),
          "the next tick never began");
      aSeen = a.count.get();
      ta.cancel();
      t0 = System.nanoTime();
      start(150, 1_000, c);
    }
    assertTrue(Waits.eventually(() -> c.count.get() > 0, 5_000));
    assertSame(thread, c.thread.get(), "the next timer took up the cancelled one's thread");
    long after = (c.firstNs.get() - t0) / 1_000_000;
    assertTrue(after >= 140, "the next timer ran " + after + " ms after its start, not 150");
    assertEquals(aSeen, a.count.get(), "the cancelled timer's late tick ran it");
  }

  @Test
  void atMostEightIdleThreadsAreKeptAndTheOthersEnd() throws Exception {
    List<Ticks> ticks = new ArrayList<>();
    List<Timer> timers = new ArrayList<>();
    for (int i = 0; i < Ad_Timer.IDLE_KEPT + 4; i++) {
      Ticks t = new Ticks();
      ticks.add(t);
      timers.add(start(0, 5, t));
    }
    assertTrue(Waits.eventually(() -> ticks.stream().allMatch(t -> t.count.get() > 0), 5_000));
    Set<Thread> threads = new HashSet<>();
    for (Ticks t : ticks) {
      threads.add(t.thread.get());
    }
    assertEquals(Ad_Timer.IDLE_KEPT + 4, threads.size(), "each live timer has a thread");
    for (Timer t : timers) {
      t.cancel();
    }
    assertTrue(Waits.eventually(() -> threads.stream().filter(Thread::isAlive).count() == 8,
        5_000), "live threads: " + threads.stream().filter(Thread::isAlive).count());
    assertEquals(Ad_Timer.IDLE_KEPT, Ad_Timer.idleThreads());
    for (Thread t : threads) {
      if (t.isAlive()) {
        assertEquals(Ad_Timer.IDLE_NAME, t.getName(), "an idle thread keeps a timer's name");
      }
    }
  }

  @Test
  void anIdleThreadEndsAfterTheIdleTimeAndTheNextTimerGetsANewOne() throws Exception {
    Ad_Timer.setIdleLimitMs(100);
    Ticks a = new Ticks();
    Timer ta = start(0, 5, a);
    assertTrue(Waits.eventually(() -> a.count.get() > 0, 5_000));
    ta.cancel();
    Thread thread = a.thread.get();
    Thread.sleep(30);
    assertTrue(thread.isAlive(), "ended before its idle time");
    assertTrue(Waits.eventually(() -> !thread.isAlive(), 5_000), "the idle thread never ended");
    assertEquals(0, Ad_Timer.idleThreads());
    int before = Ad_Timer.threadsStarted();
    Ticks b = new Ticks();
    start(0, 5, b);
    assertTrue(Waits.eventually(() -> b.count.get() > 0, 5_000));
    assertEquals(before + 1, Ad_Timer.threadsStarted());
    assertTrue(b.thread.get().isAlive());
  }

  @Test
  void aThreadTakenUpAgainBeforeItsIdleTimeRunsOutStaysAlive() throws Exception {
    Ad_Timer.setIdleLimitMs(80);
    Ticks a = new Ticks();
    Timer ta = start(0, 5, a);
    assertTrue(Waits.eventually(() -> a.count.get() > 0, 5_000));
    ta.cancel();
    Ticks b = new Ticks();
    start(0, 5, b);
    assertTrue(Waits.eventually(() -> b.count.get() > 0, 5_000));
    assertSame(a.thread.get(), b.thread.get());
    Thread.sleep(250);
    int seen = b.count.get();
    Thread.sleep(50);
    assertTrue(b.count.get() > seen, "the old idle time ended a thread serving a timer");
  }

  @Test
  void isolatedDeliveriesAfterWarmUpStartNoThread() throws Exception {
    // Text ads, each after the client's polling routine has ended (its idle time passed): every
    // delivery needs a poll timer and a cache timer.
    List<RecordingView> views = new ArrayList<>();
    int threads = -1;
    for (int i = 0; i < 6; i++) {
      Engine.Loc loc = Engine.loc("pool");
      server.onAd(loc.adl, AdXml.text("pooled-" + i, "t").reply());
      RecordingView v = Engine.ask(Engine.request(server.adBase(), loc, 2_000), "pool " + i);
      views.add(v);
      assertTrue(v.awaitDeliveries(1, Engine.WAIT_MS), "delivery " + i);
      assertEquals(0, v.deliveries().get(0).code);
      // Past the polling routine's idle time, and until every timer of the delivery is gone
      // (a slow disk may hold the record's store, and its timers, longer).
      Thread.sleep(400);
      assertTrue(Waits.eventually(() -> Ad_Timer.servingThreads() == 0, 10_000),
          "timers of delivery " + i + " still live");
      if (i == 1) {
        threads = Ad_Timer.threadsStarted();
      }
    }
    assertTrue(threads > 0);
    assertEquals(threads, Ad_Timer.threadsStarted(), "threads started after warm-up");
    for (RecordingView v : views) {
      assertEquals(1, v.deliveries().size());
      assertFalse(v.deliveries().get(0).threadName.isEmpty());
    }
  }
}
