package com.tovi.ad;

/**
 * Takes every one of the HTTP client's 20 request slots with requests whose answers wait at a
 * gate: 19 media downloads (one cache-refresh request per fresh location, each answered with a
 * media ad, the next one asked only once the previous download reached the server, so that its ad
 * request's slot is released again) and one tracking report. A download needs a slot while its
 * ad request still holds its own, so the last slot cannot be a download. A request that found
 * every slot busy is asked again for another location.
 */
final class BusySlots {
  static final int SLOTS = 20;

  private BusySlots() {}

  static void hold(AdServer server, AdServer.Gate gate, String tag) throws InterruptedException {
    byte[] media = Engine.mediaBytes(2_000, 7);
    int held = 0;
    for (int attempt = 0; held < SLOTS - 1; attempt++) {
      if (attempt > 3 * SLOTS) {
        throw new AssertionError("could not hold every slot (" + held + " held)");
      }
      Engine.Loc loc = Engine.loc(tag);
      String name = loc.adl + ".png";
      String url = server.media(name, AdServer.Reply.bytes(media, "image/png").heldBy(gate));
      server.onAd(loc.adl, AdXml.media(0, "busy-" + loc.adl, url).reply());
      ToviAdRequestData d = Engine.request(server.adBase(), loc, 20_000);
      d.intIsCache = 1;
      Ad_Logic.ad_logic_req_interface(d, null);
      if (server.awaitHits(h -> h.path.equals("/media/" + name), 1, 2_000)) {
        held++;
      }
    }
    // The last ad request releases its slot right after placing its download.
    Thread.sleep(100);
    String report = "/busy/" + tag + "-report";
    server.onPath(report, AdServer.Reply.status(200).heldBy(gate));
    Ad_Logic.ad_logic_display_start(server.origin() + report, null, null);
    if (!server.awaitHits(h -> h.path.equals(report), 1, 2_000)) {
      throw new AssertionError("the last slot was not taken");
    }
  }
}
