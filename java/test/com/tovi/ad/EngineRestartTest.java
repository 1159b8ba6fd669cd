package com.tovi.ad;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.atomic.AtomicBoolean;
import org.junit.jupiter.api.MethodOrderer;
import org.junit.jupiter.api.Order;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.TestMethodOrder;

/**
 * The ad logic ended with {@code ad_logic_uninit} and used again in the same JVM (in a JVM of its
 * own: every case here shuts the library down): the next request starts it again, as an app
 * that ends it in one Activity's onDestroy and asks for ads in the next Activity does.
 */
@TestMethodOrder(MethodOrderer.OrderAnnotation.class)
class EngineRestartTest extends WithAdServer {

  /** One fresh ad on a new view: asserts it was delivered from the server and returns it. */
  private static AdView.Delivery freshAd(Engine.Loc loc, AdXml ad, String name) throws Exception {
    int before = server.adHits(loc.adl).size();
    // The answer comes after a while, so that the cache timer (a timer of the
    // table made at the start) is armed and deleted in every round.
    server.onAd(loc.adl, ad.reply().delayed(150));
    RecordingView v = Engine.ask(Engine.request(server.adBase(), loc, 4000), "round " + name);
    List<AdView.Delivery> ds = Engine.settle(v, 1, 200);
    assertEquals(1, ds.size(), name + ": " + Engine.describe(ds));
    AdView.Delivery d = ds.get(0);
    assertEquals(0, d.code, name + ": " + Engine.describe(ds));
    assertEquals(name, d.data.name, name + ": the fresh ad, not a cached one");
    assertEquals(before + 1, server.adHits(loc.adl).size(), name + ": one request reached the server");
    return d;
  }

  @Test
  @Order(1)
  void requestUninitRequestUninitRequestDeliversEveryTime() throws Exception {
    Engine.Loc loc = Engine.loc("rs");
    freshAd(loc, AdXml.text("first", "text one"), "first");

    Ad_Logic.ad_logic_uninit();
    assertFalse(TestDriver.hasGlobalBlock(), "uninit stopped the library");
    byte[] media = Engine.mediaBytes(40_000, 3);
    String url = server.media("restart-second.png", media);
    AdView.Delivery second = freshAd(loc, AdXml.media(2, "second", url), "second");
    assertTrue(TestDriver.hasGlobalBlock(), "the request started the library again");
    assertEquals(1, server.hits(h -> h.target.contains("/media/restart-second")).size(),
        "the media was downloaded after the restart");
    assertTrue(second.data.filePath != null && !second.data.filePath.isEmpty(),
        "a media ad names its file");

    Ad_Logic.ad_logic_uninit();
    Ad_Logic.ad_logic_uninit();  // a second uninit in a row changes nothing
    assertFalse(TestDriver.hasGlobalBlock());
    freshAd(loc, AdXml.text("third", "text three"), "third");

    // Reports are work too: a click after an uninit is sent.
    Ad_Logic.ad_logic_uninit();
    server.onPath("/click/after-uninit", AdServer.Reply.status(200));
    Ad_Logic.ad_logic_display_click(server.origin() + "/click/after-uninit", null, null);
    assertTrue(server.awaitHits(h -> h.target.startsWith("/click/after-uninit"), 1, Engine.WAIT_MS),
        "the click was reported");
  }

  // Requests from several threads while the library is shut down again and
  // again, with requests, cache timers and the poll timer under way at each
  // uninit: every call returns, no view hears twice, and afterwards one
  // library runs and delivers.
  @Test
  @Order(2)
  void requestsRacingUninitsAndRestarts() throws Exception {
    AtomicBoolean stop = new AtomicBoolean();
    List<RecordingView> views = java.util.Collections.synchronizedList(new ArrayList<>());
    List<Thread> threads = new ArrayList<>();
    for (int t = 0; t < 4; t++) {
      Engine.Loc loc = Engine.loc("race" + t);
      Engine.plantTextAd(loc, "cached-" + loc.adl);
      server.onAd(loc.adl, AdXml.text("fresh-" + loc.adl, "fresh").reply().delayed(60));
      Thread th = new Thread(() -> {
        int n = 0;
        while (!stop.get()) {
          // Time-outs below and above the answer's delay: some views get the
          // cached ad from the cache timer, some the fresh one.
          RecordingView v = Engine.ask(Engine.request(server.adBase(), loc, (n++ % 2) * 100 + 30), "race");
          views.add(v);
          try {
            Thread.sleep(7);
          } catch (InterruptedException e) {
            return;
          }
        }
      }, "restart-racer-" + t);
      threads.add(th);
      th.start();
    }
    for (int i = 0; i < 8; i++) {
      Thread.sleep(120);
      Ad_Logic.ad_logic_uninit();
    }
    stop.set(true);
    for (Thread th : threads) {
      th.join(30_000);
      assertFalse(th.isAlive(), "every request call returned");
    }
    Thread.sleep(1_000);
    int delivered = 0;
    synchronized (views) {
      assertTrue(views.size() > 40, "requests were made around the uninits: " + views.size());
      for (RecordingView v : views) {
        List<AdView.Delivery> ds = v.deliveries();
        assertTrue(ds.size() <= 1, "a view heard twice: " + Engine.describe(ds));
        delivered += ds.size();
      }
    }
    assertTrue(delivered > 0, "views were served between the uninits");
    freshAd(Engine.loc("after"), AdXml.text("after", "after the race"), "after");
  }
}
