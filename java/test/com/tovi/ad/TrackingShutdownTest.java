package com.tovi.ad;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.lang.ref.WeakReference;
import org.junit.jupiter.api.Test;

/**
 * Reports that wait for a slot when the ad logic ends (in a JVM of its own: the library is shut
 * down here): they are dropped, never sent; a waiting display-end report counts as not sent, so
 * its view is acknowledged and then let go.
 */
class TrackingShutdownTest {
  @Test
  void waitingReportsAreDroppedAtUninitAndDisplayEndsAcknowledged() throws Exception {
    TestDriver.ensureLoaded();
    Engine.defaults();
    try (AdServer server = new AdServer()) {
      AdServer.Gate gate = server.gate();
      BusySlots.hold(server, gate, "s");
      server.onPath("/down/e1", AdServer.Reply.status(200));
      server.onPath("/down/e2", AdServer.Reply.status(200));
      server.onPath("/down/f2", AdServer.Reply.status(200));
      server.onPath("/down/s", AdServer.Reply.status(200));
      String o = server.origin();
      RecordingView one = new RecordingView("one report");
      RecordingView two = new RecordingView("two reports");
      Ad_Logic.ad_logic_display_end(o + "/down/e1", "1", null, one);
      Ad_Logic.ad_logic_display_end(o + "/down/e2", "1", "a|b|" + o + "/down/f2", two);
      for (int i = 0; i < 3; i++) {
        Ad_Logic.ad_logic_display_start(o + "/down/s", null, null);
      }
      Thread.sleep(200);
      assertEquals(0, one.displayEndReportsDone() + two.displayEndReportsDone(), "they wait");

      Ad_Logic.ad_logic_uninit();
      assertEquals(1, one.displayEndReportsDone(), "one dropped report, one acknowledgement");
      assertEquals(2, two.displayEndReportsDone(), "two dropped reports, two acknowledgements");
      WeakReference<AdView> oneRef = new WeakReference<>(one);
      WeakReference<AdView> twoRef = new WeakReference<>(two);
      one = null;
      two = null;
      gate.open();
      Thread.sleep(300);
      assertEquals(0, server.pathHits("/down/e1").size() + server.pathHits("/down/e2").size()
          + server.pathHits("/down/f2").size() + server.pathHits("/down/s").size(),
          "nothing that waited was sent");
      for (int i = 0; i < 50 && (oneRef.get() != null || twoRef.get() != null); i++) {
        System.gc();
        Thread.sleep(20);
      }
      assertTrue(oneRef.get() == null && twoRef.get() == null, "the views were let go");
    }
  }
}
