package com.tovi.ad;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.lang.ref.WeakReference;
import java.util.ArrayList;
import java.util.Collections;
import java.util.List;
import java.util.Random;
import java.util.concurrent.atomic.AtomicBoolean;
import java.util.concurrent.atomic.AtomicInteger;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.MethodOrderer;
import org.junit.jupiter.api.Order;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.TestMethodOrder;

/**
 * Many requests from several threads over a few locations, with answers that straddle the cache
 * timer, failing answers, released views and finally the end of the ad logic while requests are
 * under way. The run must not crash or draw a CheckJNI complaint (the wrapper fails on any), every
 * waiting view must hear something, and no view may stay reachable from the library afterwards.
 */
@TestMethodOrder(MethodOrderer.OrderAnnotation.class)
class EngineStressTest {
  private static final int LOCATIONS = 4;
  private static AdServer server;
  private static final List<Engine.Loc> locs = new ArrayList<>();

  @BeforeAll
  static void start() throws IOException {
    TestDriver.ensureLoaded();
    Engine.defaults();
    server = new AdServer();
    for (int i = 0; i < LOCATIONS; i++) {
      Engine.Loc loc = Engine.loc("st");
      Engine.plantTextAd(loc, "cached-" + loc.adl);
      locs.add(loc);
      Random pick = new Random(100 + i);
      AtomicInteger n = new AtomicInteger();
      int li = i;
      server.onAd(loc.adl, h -> {
        int k = n.incrementAndGet();
        long delay;
        synchronized (pick) {
          delay = pick.nextInt(600);
        }
        AdServer.Reply r;
        switch (k % 6) {
          case 0:
            r = AdServer.Reply.status(500);
            break;
          case 1:
          case 3:
            r = AdXml.media(k % 4 == 1 ? 0 : 2, "m" + k,
                server.origin() + "/media/st" + li + "-" + (k % 3) + ".png").reply();
            break;
          case 5:
            r = AdServer.Reply.xml("no ad here");
            break;
          default:
            r = AdXml.text("t" + k, "stress text " + k).reply();
        }
        return r.delayed(delay);
      });
      for (int m = 0; m < 3; m++) {
        server.media("st" + i + "-" + m + ".png",
            AdServer.Reply.bytes(Engine.mediaBytes(2_000 + 3_000 * m, m), "image/png")
                .delayed(m * 150L));
      }
    }
  }

  @AfterAll
  static void stop() {
    server.close();
  }

  /** One request of the run and what it expects. */
  private static final class Sent {
    final RecordingView view;
    final boolean mustHear;

    Sent(RecordingView view, boolean mustHear) {
      this.view = view;
      this.mustHear = mustHear;
    }
  }

  /** Sends requests from {@code threads} threads until each has sent {@code perThread}. */
  private static List<Sent> run(int threads, int perThread, AtomicBoolean stop)
      throws InterruptedException {
    List<Sent> sent = Collections.synchronizedList(new ArrayList<>());
    List<Thread> workers = new ArrayList<>();
    for (int t = 0; t < threads; t++) {
      int seed = t;
      Thread w = new Thread(() -> {
        Random r = new Random(seed);
        int[] timeOuts = {0, 150, 300, 300, 400, 400};
        for (int i = 0; i < perThread && !stop.get(); i++) {
          Engine.Loc loc = locs.get(r.nextInt(LOCATIONS));
          ToviAdRequestData d = Engine.request(server.adBase(), loc, timeOuts[r.nextInt(6)]);
          d.intIsCache = r.nextInt(8) == 0 ? 1 : 0;
          RecordingView v = new RecordingView("s" + seed + "-" + i);
          boolean release = d.intIsCache == 0 && r.nextInt(8) == 0;
          if (release) {
            Ad_Logic.ad_logic_release_resource(v);
          }
          Ad_Logic.ad_logic_req_interface(d, v);
          sent.add(new Sent(v, d.intIsCache == 0 && !release));
          try {
            Thread.sleep(r.nextInt(15));
          } catch (InterruptedException e) {
            return;
          }
        }
      }, "stress-" + t);
      w.start();
      workers.add(w);
    }
    for (Thread w : workers) {
      w.join(60_000);
      assertTrue(!w.isAlive(), w.getName() + " returned from every call");
    }
    return new ArrayList<>(sent);
  }

  /** Drops every strong reference to the views and checks that the collector takes them all. */
  private static void assertCollected(List<Sent> sent) throws InterruptedException {
    List<WeakReference<AdView>> refs = new ArrayList<>();
    for (Sent s : sent) {
      refs.add(new WeakReference<>(s.view));
    }
    sent.clear();
    List<String> alive = new ArrayList<>();
    for (int round = 0; round < 10; round++) {
      System.gc();
      Thread.sleep(50);
      alive.clear();
      for (WeakReference<AdView> w : refs) {
        AdView v = w.get();
        if (v != null) {
          alive.add(v.name());
        }
      }
      if (alive.isEmpty()) {
        break;
      }
    }
    assertTrue(alive.isEmpty(), alive.size() + " of " + refs.size()
        + " views are still reachable (held by the library?), among them "
        + alive.subList(0, Math.min(alive.size(), 12)));
  }

  @Test
  @Order(1)
  void hundredsOfRequestsFromSeveralThreads() throws Exception {
    List<Sent> sent = run(6, 60, new AtomicBoolean());
    List<String> silent = new ArrayList<>();
    long end = System.currentTimeMillis() + 10_000;
    for (Sent s : sent) {
      if (s.mustHear) {
        s.view.awaitDeliveries(1, Math.max(1, end - System.currentTimeMillis()));
        if (s.view.deliveries().isEmpty()) {
          silent.add(s.view.name());
        }
      }
    }
    assertEquals(Collections.emptyList(), silent, "waiting views that heard nothing");
    for (Sent s : sent) {
      for (AdView.Delivery d : s.view.deliveries()) {
        assertTrue(d.code == 0 ? d.data != null : d.code == -100 && d.data == null,
            s.view.name() + ": " + Engine.describe(s.view.deliveries()));
      }
    }
    // Let the last downloads and timers end before looking for held views.
    Thread.sleep(1_500);
    assertCollected(sent);
  }

  @Test
  @Order(2)
  void theAdLogicEndsWhileRequestsAreUnderWay() throws Exception {
    AtomicBoolean stop = new AtomicBoolean();
    List<Sent> sent = new ArrayList<>();
    Thread driver = new Thread(() -> {
      try {
        sent.addAll(run(3, 1_000, stop));
      } catch (InterruptedException e) {
        // ends the run
      }
    }, "stress-driver");
    driver.start();
    Thread.sleep(400);
    Ad_Logic.ad_logic_uninit();
    // Requests go on arriving after the end: they must return and do no harm.
    Thread.sleep(300);
    stop.set(true);
    driver.join(60_000);
    assertTrue(!driver.isAlive(), "every request call returned");
    assertTrue(sent.size() > 10, "requests were sent around the end: " + sent.size());
    Thread.sleep(1_000);
    assertCollected(sent);
  }
}
