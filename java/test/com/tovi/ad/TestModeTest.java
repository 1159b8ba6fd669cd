package com.tovi.ad;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assertions.fail;

import java.io.File;
import java.io.IOException;
import java.io.OutputStream;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collections;
import java.util.HashSet;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import java.util.Objects;
import java.util.Set;
import java.util.TreeSet;
import java.util.concurrent.TimeUnit;
import java.util.stream.Stream;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * The test mode in a real JVM: fabricated ads by type and width (the rotating ones checked against
 * the clock readings around each request), the checks that come first, and test-server requests
 * against a loopback server in child JVMs that are given its address.
 */
class TestModeTest extends WithAdServer {
  private static final String WEB = "http://www.tovi.example/";
  private static final String APP = "http://download.tovi.example/toviad-test.apk";
  private static final String TEST_CODE = "0123456789ABCDEF0123456789ABCDEF";
  private static final String[] LOCATIONS = {
    "123456789", "1234567890", "12345678901", "123456789012"
  };

  /** category, type1, target1, text, width, height, filePath */
  private static final Object[][] BANNER = {
    {0, 1, WEB, null, 480, 72, "testad8.gif"},
    {0, 5, "10086", null, 480, 72, "testad9.gif"},
    {0, 5, "10086", null, 480, 72, "testad10.jpg"},
  };

  private static final Object[][] FULL = {
    {0, 1, WEB, null, 430, 520, "testad11.png"},
    {0, 5, "10086", null, 430, 520, "testad12.png"},
    {0, 5, "10086", null, 430, 520, "testad13.png"},
    {2, 5, "10086", null, 0, 0, "testad3.flv"},
    {1, 5, "10086", "welcome tovi ad!", 0, 0, null},
    {3, 5, "10086", null, 0, 0, "testad14.mp3"},
  };

  private static final Object[][] FIXED = {
    {1, 5, "10086", "welcome tovi ad!", 0, 0, null},
    {2, 2, APP, null, 0, 0, "testad3.flv"},
    {3, 5, "10086", null, 0, 0, "testad14.mp3"},
  };

  private static final Object[] EMPTY = {0, 0, null, null, 0, 0, null};

  /** One local test-mode request; its delivery comes on this thread, before the call returns. */
  private static final class Asked {
    long before;
    long after;
    AdView.Delivery delivery;
  }

  private static Asked ask(Engine.Loc loc, int netMode, int type, int width) {
    ToviAdRequestData d = Engine.request(server.adBase(), loc, 3000);
    d.intTestMode = 1;
    d.intNetMode = netMode;
    d.intAdType = type;
    d.intWidth = width;
    d.intHeight = 50;
    RecordingView v = new RecordingView("test mode");
    Asked a = new Asked();
    a.before = System.currentTimeMillis();
    Ad_Logic.ad_logic_req_interface(d, v);
    a.after = System.currentTimeMillis();
    List<AdView.Delivery> got = v.deliveries();
    assertEquals(1, got.size(), "one delivery, made during the call: " + Engine.describe(got));
    a.delivery = got.get(0);
    return a;
  }

  /** The row of the table that the delivered ad is, or -1. */
  private static int rowOf(ToviAdResponseData r, Object[][] table, int rows) {
    for (int i = 0; i < rows; i++) {
      if (matches(r, table[i])) {
        return i;
      }
    }
    return -1;
  }

  private static boolean matches(ToviAdResponseData r, Object[] row) {
    return r.category == (Integer) row[0] && r.groupType[0] == (Integer) row[1]
        && Objects.equals(r.groupTarget[0], row[2]) && Objects.equals(r.text, row[3])
        && r.width == (Integer) row[4] && r.height == (Integer) row[5]
        && Objects.equals(r.filePath, row[6]);
  }

  /** A fabricated ad: the test flag, result and name, and nothing beyond its row. */
  private static void expectFabricated(AdView.Delivery d, String where) {
    assertEquals(0, d.code, where);
    assertEquals(1, d.flag, where + ": the test flag");
    ToviAdResponseData r = d.data;
    assertEquals("true", r.result, where);
    assertEquals("tovi test", r.name, where);
    for (int g = 0; g < 3; g++) {
      assertNull(r.groupContent[g], where);
      assertNull(r.groupReportUrl[g], where);
      if (g > 0) {
        assertEquals(0, r.groupType[g], where);
        assertNull(r.groupTarget[g], where);
      }
    }
    assertNull(r.murl, where);
    assertNull(r.clickUrl, where);
    assertNull(r.exposureUrlS, where);
    assertNull(r.exposureUrlE, where);
    assertEquals(Arrays.asList(0, 0, 0, 0),
        Arrays.asList(r.loop, r.duration, r.interval, r.reqAmount), where);
  }

  /** Every media file a test-mode ad names ships with the Java half, as the ad describes it. */
  @Test
  void theMediaOfEveryTestAdShipsWithTheJavaHalf() throws IOException {
    for (Object[][] set : new Object[][][] {BANNER, FULL, FIXED}) {
      for (Object[] row : set) {
        String name = (String) row[6];
        if (name == null) {
          continue;
        }
        byte[] bytes;
        try (java.io.InputStream in = Ad_Utils.openTestMedia(name)) {
          assertNotNull(in, name + " ships");
          bytes = in.readAllBytes();
        }
        if (name.endsWith(".flv")) {
          assertEquals("FLV", new String(bytes, 0, 3, java.nio.charset.StandardCharsets.US_ASCII));
        } else if (name.endsWith(".mp3")) {
          assertEquals(0xFFFB, ((bytes[0] & 0xFF) << 8) | (bytes[1] & 0xFF), name + ": an MP3 frame");
        } else {
          java.awt.image.BufferedImage im =
              javax.imageio.ImageIO.read(new java.io.ByteArrayInputStream(bytes));
          assertNotNull(im, name + " is an image");
          assertEquals(Arrays.asList(row[4], row[5]), Arrays.asList(im.getWidth(), im.getHeight()),
              name + ": the ad's size");
        }
      }
    }
    assertNull(Ad_Utils.openTestMedia("../Ad_Utils.class"), "only the test media");
    assertNull(Ad_Utils.openTestMedia("testad99.gif"));
  }

  @Test
  void fixedAdsAndOtherTypesWhateverTheWidth() {
    Engine.Loc loc = Engine.loc("fixed");
    for (int width : new int[] {480, 320}) {
      for (int type = 1; type <= 3; type++) {
        String where = "type " + type + " width " + width;
        AdView.Delivery d = ask(loc, 0, type, width).delivery;
        expectFabricated(d, where);
        assertTrue(matches(d.data, FIXED[type - 1]), where);
      }
      for (int type : new int[] {5, 7, -1}) {
        String where = "type " + type + " width " + width;
        AdView.Delivery d = ask(loc, 0, type, width).delivery;
        expectFabricated(d, where);
        assertTrue(matches(d.data, EMPTY), where + ": only result and name");
      }
    }
    assertEquals(Collections.emptyList(), server.adHits(loc.adl), "nothing is sent");
  }

  static Stream<Arguments> rotating() {
    return Stream.of(
        Arguments.of(0, 480, "banner", 3),
        Arguments.of(4, 480, "banner", 3),
        Arguments.of(0, 320, "full", 3),
        Arguments.of(4, 320, "full", 6),
        Arguments.of(4, 0, "full", 6));
  }

  @ParameterizedTest(name = "type {0} width {1}: {2} set of {3}")
  @MethodSource("rotating")
  void rotatingAdsComeFromTheRightSetByTheClock(int type, int width, String set, int n) {
    Object[][] table = set.equals("banner") ? BANNER : FULL;
    Engine.Loc loc = Engine.loc("rot");
    for (int run = 0; run < 40; run++) {
      Asked a = ask(loc, 0, type, width);
      expectFabricated(a.delivery, "run " + run);
      int row = rowOf(a.delivery.data, table, n);
      assertTrue(row >= 0, "run " + run + ": not one of the first " + n + " of the " + set
          + " set: " + Engine.describe(Collections.singletonList(a.delivery)));
      // k is the clock's low 32 bits, unsigned, modulo n, for a reading taken during the call.
      Set<Integer> possible = new HashSet<>();
      for (long t = a.before; t <= a.after && possible.size() < n; t++) {
        possible.add((int) (Integer.toUnsignedLong((int) t) % n));
      }
      assertTrue(possible.contains(row),
          "run " + run + ": row " + row + " for clock readings " + a.before + ".." + a.after);
    }
  }

  @Test
  void codesAreCheckedFirst() {
    for (String missing : new String[] {"strToviCode", "strAdlCode"}) {
      ToviAdRequestData d = Engine.request(server.adBase(), Engine.loc("nocode"), 3000);
      d.intTestMode = 1;
      d.intAdType = 1;
      if (missing.equals("strToviCode")) {
        d.strToviCode = null;
      } else {
        d.strAdlCode = null;
      }
      RecordingView v = new RecordingView("no code");
      Ad_Logic.ad_logic_req_interface(d, v);
      List<AdView.Delivery> got = v.deliveries();
      assertEquals(1, got.size(), missing);
      assertEquals(-100, got.get(0).code, missing);
      assertEquals(0, got.get(0).flag, missing);
    }
  }

  /** Plants an installed text ad and a complete pending media replacement. */
  private static void plantPending(Engine.Loc loc, String installed) throws IOException {
    Engine.plantTextAd(loc, installed);
    Map<String, Object> f = AdXml.media(0, "pending", "http://127.0.0.1:9/x.png").expected();
    f.put("filePath", loc.mediaPath(".ppp"));
    Engine.write(loc.dataBak(), CacheRecord.encode(f));
    Engine.write(new File(loc.mediaPath(".ppp") + ".bak"), Engine.mediaBytes(300, 3));
  }

  @Test
  void testModePromotesNothingAndAnUnsendableTestServerRequestShowsTheCachedAd()
      throws Exception {
    Engine.Loc loc = Engine.loc("nopromo");
    plantPending(loc, "installed");
    TreeSet<String> files = loc.files();
    byte[] record = Engine.read(loc.data());

    expectFabricated(ask(loc, 0, 1, 320).delivery, "local test ad");
    // Location 7 has no URL: the request cannot be placed, and the view gets the cached ad,
    // still the installed one.
    ToviAdRequestData d = Engine.request(server.adBase(), loc, 3000);
    d.intTestMode = 1;
    d.intNetMode = 1;
    d.intAdType = 7;
    d.intWidth = 320;
    d.intHeight = 50;
    RecordingView v = new RecordingView("test mode, no URL");
    Ad_Logic.ad_logic_req_interface(d, v);
    // The cached ad is read off the caller's thread.
    AdView.Delivery cached = Engine.settle(v, 1, 200).get(0);
    assertEquals(1, v.deliveries().size(), Engine.describe(v.deliveries()));
    assertEquals(0, cached.code);
    assertEquals(0, cached.flag);
    assertEquals("installed", cached.data.name);

    assertEquals(files, loc.files(), "the pending pair stays pending");
    assertTrue(Arrays.equals(record, Engine.read(loc.data())));
    assertEquals(Collections.emptyList(), server.adHits(loc.adl), "nothing was sent");
  }

  // ------------------------------------------------------ test server

  /** A child JVM whose test server is origin. */
  private static final class Child extends ChildJvm {
    Child(String origin, String... args) throws IOException {
      super(TestServerChild.class, childEnvironment(origin), args);
    }

    private static Map<String, String> childEnvironment(String origin) {
      Map<String, String> env = new HashMap<>();
      env.put("TOVIAD_CACHE_ROOT", Engine.root() + "/");
      env.put("TOVIAD_TEST_SERVER", origin);
      return env;
    }

    void awaitLine(String line) throws InterruptedException {
      if (!Waits.eventually(() -> lines.contains(line), 20_000)) {
        fail("the child did not print " + line + ": " + lines);
      }
    }

    /** The deliveries printed before the given line. */
    List<String> deliveriesBefore(String line) {
      List<String> out = new ArrayList<>();
      synchronized (lines) {
        for (String l : lines) {
          if (l.equals(line)) {
            break;
          }
          if (l.startsWith("DELIVERY")) {
            out.add(l);
          }
        }
      }
      return out;
    }

    void go() throws IOException {
      OutputStream in = process.getOutputStream();
      in.write("go\n".getBytes(StandardCharsets.UTF_8));
      in.flush();
    }

    int end() throws InterruptedException {
      assertTrue(process.waitFor(20, TimeUnit.SECONDS), "the child ends");
      synchronized (lines) {
        for (String l : lines) {
          assertFalse(l.contains("in native method") || l.contains("WARNING: JNI"),
              "CheckJNI in the child: " + l);
        }
      }
      return process.exitValue();
    }
  }

  private static String testTarget(int location) {
    return "/ad?tovicode=" + TEST_CODE + "&adlcode=" + LOCATIONS[location] + "&fmt=xml";
  }

  @Test
  void aTextAnswerOfTheTestServerIsShownAndStoredForTheCallersCodes() throws Exception {
    Engine.Loc loc = Engine.loc("srvtext");
    server.onAd(LOCATIONS[0], AdXml.text("srv-text", "hello test").reply());
    try (Child child = new Child(server.origin(), loc.pub, loc.adl, "0", "5000")) {
      child.awaitLine("ASKED");
      assertEquals(Collections.singletonList(
          "DELIVERY code=0 flag=0 name=srv-text text=hello test filePath="),
          child.deliveriesBefore("ASKED"));
      assertEquals(0, child.end());
    }
    List<AdServer.Hit> hits = server.adHits(LOCATIONS[0]);
    assertEquals(1, hits.size(), hits.toString());
    assertEquals(testTarget(0), hits.get(0).target);
    assertEquals(Engine.COMMON_HEADERS, Engine.engineHeaders(hits.get(0)));
    assertEquals("srv-text", CacheRecord.decode(Engine.read(loc.data())).get("name"),
        "stored in the cache of the caller's codes");
  }

  @Test
  void aMediaAnswerBecomesThePendingReplacementInstalledByTheNextRequest() throws Exception {
    Engine.Loc loc = Engine.loc("srvmedia");
    Engine.plantTextAd(loc, "before");
    byte[] media = Engine.mediaBytes(20_000, 9);
    server.onAd(LOCATIONS[2],
        AdXml.media(0, "srv-media", server.media(loc.adl + "-t.png", media)).reply());
    try (Child child =
        new Child(server.origin(), loc.pub, loc.adl, "2", "1500", "then-cached")) {
      child.awaitLine("ASKED");
      assertEquals(Collections.emptyList(), child.deliveriesBefore("ASKED"),
          "a media answer without a waiting entry is not shown");
      assertTrue(Waits.eventually(() -> loc.namedBy(loc.dataBak()) != null
          && loc.namedBy(loc.dataBak()).length() == media.length, Engine.WAIT_MS),
          "pending: " + loc.files());
      File pendingMedia = loc.namedBy(loc.dataBak());
      assertTrue(loc.isOwnMedia(pendingMedia.getPath(), ".ppp"), pendingMedia.getPath());
      assertEquals("before", CacheRecord.decode(Engine.read(loc.data())).get("name"));
      assertEquals("srv-media", CacheRecord.decode(Engine.read(loc.dataBak())).get("name"));

      child.go();
      child.awaitLine("CACHED");
      assertEquals(Collections.singletonList("DELIVERY code=0 flag=0 name=srv-media text="
          + " filePath=" + pendingMedia.getPath()), deliveriesAfterAsked(child),
          "the next normal request installed the replacement");
      assertEquals(0, child.end());
      assertEquals(pendingMedia, loc.namedBy(loc.data()), "installed");
      assertTrue(Arrays.equals(media, Engine.read(pendingMedia)));
    }
    assertEquals(testTarget(2), server.adHits(LOCATIONS[2]).get(0).target);
    assertFalse(loc.dataBak().exists());
  }

  private static List<String> deliveriesAfterAsked(Child child) {
    List<String> out = new ArrayList<>();
    boolean after = false;
    synchronized (child.lines) {
      for (String l : child.lines) {
        after |= l.equals("ASKED");
        if (after && l.startsWith("DELIVERY")) {
          out.add(l);
        }
      }
    }
    return out;
  }

  @Test
  void locationFourTakesOneFromTheClockAndAFailedAnswerFallsBackToTheCache() throws Exception {
    Engine.Loc loc = Engine.loc("srvclock");
    for (String code : LOCATIONS) {
      server.onAd(code, AdServer.Reply.status(404));
    }
    int before = server.hits().size();
    try (Child child = new Child(server.origin(), loc.pub, loc.adl, "4", "5000")) {
      child.awaitLine("ASKED");
      assertEquals(Collections.singletonList("DELIVERY code=-100 flag=0 name= text= filePath="),
          child.deliveriesBefore("ASKED"), "404 and nothing cached: -100");
      assertEquals(0, child.end());
    }
    List<AdServer.Hit> hits = server.hits().subList(before, server.hits().size());
    assertEquals(1, hits.size(), hits.toString());
    Set<String> targets = new HashSet<>();
    for (int i = 0; i < 4; i++) {
      targets.add(testTarget(i));
    }
    assertTrue(targets.contains(hits.get(0).target), hits.get(0).target);
  }

  @Test
  void anUnreachableTestServerShowsTheCachedAd() throws Exception {
    Engine.Loc loc = Engine.loc("srvdown");
    Engine.plantTextAd(loc, "cached-down");
    String closed = "http://127.0.0.1:" + Engine.closedPort();
    try (Child child = new Child(closed, loc.pub, loc.adl, "1", "5000")) {
      child.awaitLine("ASKED");
      List<String> got = child.deliveriesBefore("ASKED");
      assertEquals(1, got.size(), got.toString());
      assertTrue(got.get(0).startsWith("DELIVERY code=0 flag=0 name=cached-down "), got.get(0));
      assertEquals(0, child.end());
    }
  }
}
