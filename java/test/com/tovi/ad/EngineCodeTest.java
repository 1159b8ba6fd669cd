package com.tovi.ad;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.File;
import java.util.ArrayList;
import java.util.Collections;
import java.util.List;
import java.util.TreeSet;
import java.util.stream.Stream;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * Publisher and location codes become directory names under the cache root, so a code that is
 * empty, "." or "..", or holds a path separator or a control byte, is a missing code: the view
 * gets -100, nothing is sent and no file appears anywhere. This class runs alone in its JVM, so
 * that a snapshot of the whole work folder shows every file a request made.
 */
class EngineCodeTest extends WithAdServer {
  static Stream<Arguments> badCodes() {
    String[] codes = {"", ".", "..", "a/b", "/abs", "../up", "..\\up", "a\\b", "tab\tcode",
        "nl\ncode", "\u0001", "end\u001f"};
    Stream.Builder<Arguments> rows = Stream.builder();
    for (String c : codes) {
      rows.add(Arguments.of("publisher", c));
      rows.add(Arguments.of("location", c));
    }
    return rows.build();
  }

  @ParameterizedTest(name = "{0} code \"{1}\"")
  @MethodSource("badCodes")
  void aCodeThatIsNoPlainNameIsAMissingCode(String which, String code) throws Exception {
    File top = new File(Engine.root()).getParentFile().getParentFile();
    Engine.Loc good = Engine.loc("code");
    // Both codes could name a cached ad: the good one has one, and so has the directory that
    // a bad code would reach.
    Engine.plantTextAd(good, "cached");
    Engine.Loc loc = which.equals("publisher") ? new Engine.Loc(code, good.adl)
        : new Engine.Loc(good.pub, code);
    server.onAd(good.adl, AdXml.text("new", "t").reply());
    TreeSet<String> before = Engine.tree(top);
    // Wi-Fi on and off, display request and cache refresh, all sent at once.
    List<String> rows = new ArrayList<>();
    List<RecordingView> views = new ArrayList<>();
    for (boolean wifi : new boolean[] {true, false}) {
      Ad_Utils.setWiFi(wifi);
      for (int isCache : new int[] {0, 1}) {
        ToviAdRequestData d = Engine.request(server.adBase(), loc, 400);
        d.intIsCache = isCache;
        rows.add("Wi-Fi " + wifi + ", intIsCache " + isCache);
        views.add(Engine.ask(d, which + " " + code));
      }
    }
    for (int i = 0; i < views.size(); i++) {
      if (rows.get(i).endsWith("intIsCache 0")) {
        views.get(i).awaitDeliveries(1, Engine.WAIT_MS);
      }
    }
    // Past a cache timer the requests could have armed, and past what the
    // engine took up for them.
    Engine.pastTimer(400);
    Ad_Utils.setWiFi(true);
    Engine.drain(server);
    for (int i = 0; i < views.size(); i++) {
      List<AdView.Delivery> got = views.get(i).deliveries();
      String row = rows.get(i) + ": " + Engine.describe(got);
      if (rows.get(i).endsWith("intIsCache 0")) {
        assertEquals(1, got.size(), row);
        assertEquals(-100, got.get(0).code, row);
        assertNull(got.get(0).data, row);
      } else {
        assertEquals(0, got.size(), row);
      }
    }
    assertEquals(Collections.emptyList(), server.hits(h -> !h.target.contains("adlcode=adldrain")),
        "nothing was sent");
    TreeSet<String> after = Engine.tree(top);
    // The marker requests' own folders are no request's of this case.
    after.removeIf(p -> p.startsWith("output") || p.contains("/pub-drain"));
    before.removeIf(p -> p.startsWith("output") || p.contains("/pub-drain"));
    assertEquals(before, after, "no file or directory appeared or went");
    assertTrue(good.data().isFile());
  }
}
