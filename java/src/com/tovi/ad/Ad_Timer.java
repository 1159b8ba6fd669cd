package com.tovi.ad;

import java.util.ArrayDeque;
import java.util.Timer;
import java.util.TimerTask;

/**
 * The task object that the native side hands to {@link Ad_Utils#CreateTimer}, and the pool of
 * timer threads behind that method.
 *
 * <p>Every timer that {@link #start} hands out runs on a thread of its own for as long as it
 * lives, as a {@code new Timer()} would: the HTTP client's polling routine keeps its timer's
 * thread for a whole transfer plus its idle time, and a cache timer must still fire meanwhile, so
 * timers never share a thread at the same time. What the pool saves is the thread's start and end
 * (a few hundred microseconds of CPU each, twice per ad delivery): a timer's thread goes back to
 * the pool when the timer is cancelled, and the next timer takes it up.
 *
 * <p>Rules of the pool:
 *
 * <ul>
 *   <li>A timer's {@code cancel()} ends that timer only: its ticks stop, and its thread becomes
 *       idle. A tick of it that is running at that moment runs to its end first; only then may the
 *       thread take up another timer, so a timer's first tick is never held up behind a cancelled
 *       one's.
 *   <li>Every tick runs the work of the timer it was scheduled for and of no other: a tick that
 *       comes late, after its timer was cancelled, does nothing, even when the thread already
 *       serves the next timer.
 *   <li>At most {@link #IDLE_KEPT} idle threads are kept (a thread beyond them ends at once); an
 *       idle thread ends after {@link #IDLE_LIMIT_MS} milliseconds without a timer.
 *   <li>The object handed out is a {@link Timer}, reused: after its {@code cancel()} it may be
 *       handed out again, so its holder drops it once it has cancelled it (the native side deletes
 *       its reference in the same step). A second {@code cancel()} before that does nothing.
 * </ul>
 *
 * <p>Threads are daemons named {@code toviad-timer-<n>} while they serve a timer (set at its first
 * tick) and {@code toviad-idle-timer} while idle.
 */
public class Ad_Timer {
  /** Idle threads kept at most. */
  static final int IDLE_KEPT = 8;

  /** Milliseconds after which an idle thread ends. */
  static final long IDLE_LIMIT_MS = 60_000;

  static final String IDLE_NAME = "toviad-idle-timer";

  private static final Object lock = new Object();

  /** Idle timers, the most recently used first (it is the warmest; the others may age out). */
  private static final ArrayDeque<PooledTimer> idle = new ArrayDeque<PooledTimer>();

  private static long idleLimitMs = IDLE_LIMIT_MS;
  private static int threadsStarted = 0;
  private static int timersStarted = 0;
  private static int serving = 0;

  public Ad_Timer() {}

  /**
   * Starts {@code tick} on a timer of the pool: first after {@code delayMs}, then every {@code
   * periodMs} milliseconds (fixed delay, as {@link Timer#schedule(TimerTask, long, long)}), until
   * the returned timer is cancelled. Exceptions of {@code tick} are swallowed.
   *
   * @return the timer, or null when none could be started
   */
  static Timer start(String name, long delayMs, long periodMs, Runnable tick) {
    for (int attempt = 0; attempt < 2; attempt++) {
      PooledTimer timer;
      synchronized (lock) {
        timer = idle.pollFirst();
        if (timer == null) {
          timer = new PooledTimer();
          threadsStarted++;
        }
        if (timer.lease(name, delayMs, periodMs, tick)) {
          timersStarted++;
          return timer;
        }
      }
    }
    return null;
  }

  /** Threads the pool has started since the class was loaded (for tests and benchmarks). */
  static int threadsStarted() {
    synchronized (lock) {
      return threadsStarted;
    }
  }

  /** Timers started since the class was loaded (for tests and benchmarks). */
  static int timersStarted() {
    synchronized (lock) {
      return timersStarted;
    }
  }

  /** Threads now serving a timer (its ticks, or a tick of it still running after its cancel). */
  static int servingThreads() {
    synchronized (lock) {
      return serving;
    }
  }

  /** Idle threads now kept. */
  static int idleThreads() {
    synchronized (lock) {
      return idle.size();
    }
  }

  /**
   * Ends every idle thread now (an app may call it when it is asked to trim its memory; tests
   * start from an empty pool with it). Threads serving a timer are not touched.
   */
  public static void endIdleThreads() {
    synchronized (lock) {
      for (PooledTimer t; (t = idle.pollFirst()) != null; ) {
        t.endIdleLocked();
      }
    }
  }

  /** Sets the idle time after which a thread ends (tests); applies to threads that become idle. */
  static void setIdleLimitMs(long ms) {
    synchronized (lock) {
      idleLimitMs = ms;
    }
  }

  /**
   * A {@link Timer} whose thread serves one timer after another. All its state is guarded by the
   * pool's lock; {@link Timer}'s own methods take only the timer's queue lock, never ours, so
   * calling them with ours held cannot deadlock.
   */
  private static final class PooledTimer extends Timer {
    /** The timer being served; null while idle or closed. */
    private Tick current;
    /** The thread, known from its first tick. */
    private Thread thread;
    /** The task that ends the thread after the idle time; null unless idle. */
    private TimerTask expiry;
    private boolean closed;

    PooledTimer() {
      super(IDLE_NAME, true);
    }

    /** Takes up a timer (pool lock held); false when this timer's thread is gone. */
    boolean lease(String name, long delayMs, long periodMs, Runnable body) {
      if (closed) {
        return false;
      }
      if (expiry != null) {
        expiry.cancel();
        expiry = null;
      }
      Tick tick = new Tick(this, name, body);
      try {
        super.schedule(tick, delayMs, periodMs);
      } catch (RuntimeException e) {
        // The thread ended (IllegalStateException) or the times were refused.
        closed = true;
        super.cancel();
        return false;
      }
      current = tick;
      serving++;
      if (thread != null) {
        thread.setName(name);
      }
      return true;
    }

    /** Ends the current timer (the Timer method that the native side calls). */
    @Override
    public void cancel() {
      synchronized (lock) {
        Tick tick = current;
        if (tick == null || tick.cancelled) {
          return;
        }
        tick.cancelled = true;
        tick.cancel();
        // A tick running now hands the thread back when it returns.
        if (!tick.running) {
          releaseLocked(tick);
        }
      }
    }

    /** Makes the thread idle or ends it, once the cancelled timer's tick is over (lock held). */
    void releaseLocked(Tick tick) {
      if (current != tick) {
        return;
      }
      current = null;
      serving--;
      if (closed || idle.size() >= IDLE_KEPT) {
        close();
        return;
      }
      if (thread != null) {
        thread.setName(IDLE_NAME);
      }
      final PooledTimer self = this;
      TimerTask end =
          new TimerTask() {
            @Override
            public void run() {
              synchronized (lock) {
                if (self.expiry != this) {
                  return;
                }
                idle.remove(self);
                self.expiry = null;
                self.close();
              }
            }
          };
      try {
        super.schedule(end, idleLimitMs);
      } catch (RuntimeException e) {
        close();
        return;
      }
      expiry = end;
      idle.addFirst(this);
    }

    /** Ends the thread of an idle timer taken out of the idle list (lock held). */
    void endIdleLocked() {
      if (expiry != null) {
        expiry.cancel();
        expiry = null;
      }
      close();
    }

    private void close() {
      closed = true;
      super.cancel();
    }
  }

  /** One timer's ticks on a pooled thread. */
  private static final class Tick extends TimerTask {
    private final PooledTimer owner;
    private final String name;
    private final Runnable body;
    /** Guarded by the pool's lock. */
    boolean cancelled;
    boolean running;
    private boolean named;

    Tick(PooledTimer owner, String name, Runnable body) {
      this.owner = owner;
      this.name = name;
      this.body = body;
    }

    @Override
    public void run() {
      synchronized (lock) {
        // A tick that the Timer had taken up before the cancel: not ours to run any more.
        if (cancelled) {
          return;
        }
        running = true;
        if (owner.thread == null) {
          owner.thread = Thread.currentThread();
        }
        if (!named) {
          named = true;
          Thread.currentThread().setName(name);
        }
      }
      try {
        body.run();
      } catch (Throwable t) {
        // A tick must never end the timer's thread.
      }
      synchronized (lock) {
        running = false;
        if (cancelled) {
          owner.releaseLocked(this);
        }
      }
    }
  }
}
