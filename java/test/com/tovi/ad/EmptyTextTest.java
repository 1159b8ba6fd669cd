package com.tovi.ad;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.util.List;
import java.util.Map;
import org.junit.jupiter.api.Test;

/**
 * Empty texts of an answer: every one arrives as null, fresh and from the cache alike (the cache
 * record stores an empty text and a missing one the same way).
 */
class EmptyTextTest extends WithAdServer {
  @Test
  void emptyTextsArriveAsNullFreshAndFromTheCache() throws Exception {
    Engine.Loc loc = Engine.loc("empty");
    AdXml ad = AdXml.text("empty-" + loc.adl, "shown").full(loc.adl);
    for (String k : AdXml.KEYS) {
      if (!AdXml.isNumber(k) && !k.equals("result") && !k.equals("name") && !k.equals("text")) {
        ad.set(k, "");
      }
    }
    server.onAd(loc.adl, ad.reply());
    RecordingView view = Engine.ask(Engine.request(server.adBase(), loc, 600), "fresh");
    List<AdView.Delivery> fresh = Engine.ended(server, view, 1);
    assertEquals(1, fresh.size(), Engine.describe(fresh));
    Map<String, Object> got = AdXml.fields(fresh.get(0).data);
    assertNull(got.get("murl"), "an empty murl, fresh");
    assertNull(got.get("target1"), "an empty group target, fresh");
    assertEquals(ad.expected(), got, "fresh");
    assertTrue(Waits.eventually(() -> loc.data().length() == CacheRecord.SIZE, Engine.WAIT_MS));

    Ad_Utils.setWiFi(false);
    try {
      RecordingView offline = Engine.ask(Engine.request(server.adBase(), loc, 400), "cached");
      List<AdView.Delivery> cached = Engine.ended(server, offline, 1);
      assertEquals(1, cached.size(), Engine.describe(cached));
      assertEquals(got, AdXml.fields(cached.get(0).data), "the same from the cache");
    } finally {
      Ad_Utils.setWiFi(true);
    }
  }
}
