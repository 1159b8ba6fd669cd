package com.tovi.ad;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import org.junit.jupiter.api.Test;

/**
 * Requests of the engine under way when the ad logic ends (in a JVM of its own: the library is
 * shut down here): their views hear nothing, neither the answer nor the cached ad.
 */
class EngineShutdownTest {
  @Test
  void requestsUnderWayAtTheShutDownShowNothing() throws Exception {
    TestDriver.ensureLoaded();
    Engine.defaults();
    try (AdServer server = new AdServer()) {
      AdServer.Gate gate = server.gate();
      try {
        Engine.Loc answer = Engine.loc("downA");
        Engine.Loc media = Engine.loc("downM");
        Engine.plantTextAd(answer, "cached-a");
        Engine.plantTextAd(media, "cached-m");
        server.onAd(answer.adl, AdXml.text("late", "t").reply().heldBy(gate));
        String name = media.adl + ".png";
        String url = server.media(name,
            AdServer.Reply.bytes(Engine.mediaBytes(4_000, 5), "image/png").heldBy(gate));
        server.onAd(media.adl, AdXml.media(0, "m", url).reply());
        // Long time-outs: no cache timer fires before the shut-down.
        RecordingView a = Engine.ask(Engine.request(server.adBase(), answer, 20_000), "answer");
        RecordingView m = Engine.ask(Engine.request(server.adBase(), media, 20_000), "media");
        assertTrue(server.awaitAdHits(answer.adl, 1, Engine.WAIT_MS), "the ad request is out");
        assertTrue(server.awaitHits(h -> h.path.equals("/media/" + name), 1, Engine.WAIT_MS),
            "the media download is under way");

        // The shut-down ends every open request, and runs what the disk
        // worker still holds, before it returns: all they did is done.
        Ad_Logic.ad_logic_uninit();
        assertEquals("[ ]", Engine.describe(a.deliveries()), "the ad request's view");
        assertEquals("[ ]", Engine.describe(m.deliveries()), "the media download's view");
      } finally {
        gate.open();
      }
    }
  }
}
