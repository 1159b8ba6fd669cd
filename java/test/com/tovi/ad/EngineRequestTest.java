package com.tovi.ad;

import static org.junit.jupiter.api.Assertions.assertAll;
import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.File;
import java.io.IOException;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collections;
import java.util.List;
import java.util.function.Consumer;
import java.util.function.Function;
import java.util.stream.Stream;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.function.Executable;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * The ad request in the real JVM against a loopback ad server: when the view gets the cached ad,
 * -100 or the new ad, when a request goes out and what its URL and headers are, answers that are
 * refused, views that were released, and the fallbacks when no cache timer can be had.
 */
class EngineRequestTest extends WithAdServer {
  // ---------------------------------------------------------------- when the network is asked

  /** What a view received, in order: "cached", "new" or "-100". */
  private static List<String> outcomes(List<AdView.Delivery> ds, String cachedName,
      String newName) {
    List<String> out = new ArrayList<>();
    for (AdView.Delivery d : ds) {
      if (d.code == -100 && d.data == null) {
        out.add("-100");
      } else if (d.code == 0 && d.data != null && cachedName.equals(d.data.name)) {
        out.add("cached");
      } else if (d.code == 0 && d.data != null && newName.equals(d.data.name)) {
        out.add("new");
      } else {
        out.add("other(code=" + d.code + ", name=" + (d.data == null ? null : d.data.name) + ")");
      }
    }
    return out;
  }

  static Stream<Arguments> decisionTable() {
    // label, Wi-Fi, intTimeOut, intIsCache, a cached ad exists, server reachable,
    // expected deliveries, request expected, new ad stored afterwards
    return Stream.of(
        Arguments.of("no Wi-Fi, display", false, 400, 0, true, true, "cached", false, false),
        Arguments.of("no Wi-Fi, display, empty cache", false, 400, 0, false, true, "-100", false,
            false),
        Arguments.of("no Wi-Fi, cache refresh", false, 400, 1, true, true, "", false, false),
        Arguments.of("Wi-Fi, time-out 0, display", true, 0, 0, true, true, "cached", false, false),
        Arguments.of("Wi-Fi, time-out 0, cache refresh", true, 0, 1, true, true, "cached", false,
            false),
        Arguments.of("Wi-Fi, time-out 0, empty cache", true, 0, 0, false, true, "-100", false,
            false),
        Arguments.of("Wi-Fi, time-out 150, display", true, 150, 0, true, true, "cached", true,
            true),
        Arguments.of("Wi-Fi, time-out -1, display", true, -1, 0, true, true, "cached", true, true),
        Arguments.of("Wi-Fi, time-out 150, empty cache", true, 150, 0, false, true, "-100", true,
            true),
        Arguments.of("Wi-Fi, time-out 400, display", true, 400, 0, true, true, "new", true, true),
        Arguments.of("Wi-Fi, time-out 400, display, empty cache", true, 400, 0, false, true, "new",
            true, true),
        Arguments.of("Wi-Fi, time-out 400, cache refresh", true, 400, 1, true, true, "", true,
            true),
        Arguments.of("Wi-Fi, time-out 400, cache refresh flag 2", true, 400, 2, true, true, "",
            true, true),
        Arguments.of("Wi-Fi, time-out 400, display, server unreachable", true, 400, 0, true, false,
            "cached", false, false));
  }

  @ParameterizedTest(name = "{0}")
  @MethodSource("decisionTable")
  void theDecisionTable(String label, boolean wifi, int timeOut, int isCache, boolean cached,
      boolean reachable, String expected, boolean requestExpected, boolean stored)
      throws Exception {
    Engine.Loc loc = Engine.loc("dt");
    String cachedName = "cached-" + loc.adl;
    String newName = "new-" + loc.adl;
    if (cached) {
      Engine.plantTextAd(loc, cachedName);
    }
    server.onAd(loc.adl, AdXml.text(newName, "fresh text").reply());
    String base = reachable ? server.adBase() : "http://127.0.0.1:" + Engine.closedPort() + "/ad?x=1";
    ToviAdRequestData d = Engine.request(base, loc, timeOut);
    d.intIsCache = isCache;
    Ad_Utils.setWiFi(wifi);

    RecordingView view = Engine.ask(d, label);
    List<String> want = expected.isEmpty() ? Collections.emptyList()
        : Arrays.asList(expected.split(","));
    if (requestExpected) {
      assertTrue(server.awaitAdHits(loc.adl, 1, Engine.WAIT_MS), "a request reached the server");
    }
    if (stored) {
      assertTrue(Waits.eventually(() -> storedName(loc).equals(newName), Engine.WAIT_MS),
          "the new ad is stored as the location's cached ad; data.txt holds " + storedName(loc));
    }
    view.awaitDeliveries(want.size(), Engine.WAIT_MS);
    // Past the row's cache timer and past what the engine took up for the
    // request: a late or second delivery would be here now.
    if (timeOut > 0) {
      Engine.pastTimer(timeOut);
    }
    Ad_Utils.setWiFi(true);
    Engine.drain(server);
    List<AdView.Delivery> got = view.deliveries();
    assertEquals(want, outcomes(got, cachedName, newName), Engine.describe(got));
    assertEquals(requestExpected ? 1 : 0, server.adHits(loc.adl).size(), "requests seen");
  }

  private static String storedName(Engine.Loc loc) {
    try {
      if (!loc.data().isFile()) {
        return "(no data.txt)";
      }
      Object name = CacheRecord.decode(Engine.read(loc.data())).get("name");
      return String.valueOf(name);
    } catch (IOException e) {
      return "(unreadable: " + e + ")";
    }
  }

  @ParameterizedTest(name = "missing {0}")
  @MethodSource("missingCodes")
  void aMissingCodeGivesMinus100AndNoRequest(String which, Consumer<ToviAdRequestData> clear)
      throws Exception {
    Engine.Loc loc = Engine.loc("mc");
    Engine.plantTextAd(loc, "cached-" + loc.adl);
    server.onAd(loc.adl, AdXml.text("new", "x").reply());
    ToviAdRequestData d = Engine.request(server.adBase(), loc, 400);
    clear.accept(d);
    RecordingView view = Engine.ask(d, which);
    assertTrue(view.awaitDeliveries(1, Engine.WAIT_MS), "no delivery");
    Engine.pastTimer(400);
    Engine.drain(server);
    List<AdView.Delivery> got = view.deliveries();
    assertEquals(1, got.size(), Engine.describe(got));
    assertEquals(-100, got.get(0).code);
    assertNull(got.get(0).data);
    assertEquals(Collections.emptyList(), server.hits(h -> h.target.contains(loc.adl)
        || h.target.contains(loc.pub)));
  }

  static Stream<Arguments> missingCodes() {
    return Stream.of(
        Arguments.of("publisher code", (Consumer<ToviAdRequestData>) d -> d.strToviCode = null),
        Arguments.of("location code", (Consumer<ToviAdRequestData>) d -> d.strAdlCode = null),
        Arguments.of("both codes", (Consumer<ToviAdRequestData>) d -> {
          d.strToviCode = null;
          d.strAdlCode = "";
        }));
  }

  // ---------------------------------------------------------------- the URL and the headers

  static Stream<Arguments> urls() {
    return Stream.of(
        Arguments.of("nothing optional",
            (Consumer<ToviAdRequestData>) d -> { }, "&ic=0&nt=1"),
        Arguments.of("every field, in key order",
            (Consumer<ToviAdRequestData>) d -> {
              d.strVersion = "2.1";
              d.strResponeFormat = "xml";
              d.intWidth = 320;
              d.intHeight = 50;
              d.strUseId = "u77";
              d.strPhoneNumber = "13800138000";
              d.strPhoneImei = "356938035643809";
              d.strPhoneImsi = "460001234567890";
              d.strLocationLongitude = "120.15";
              d.strLocationLatitude = "30.28";
              d.strContentProvider = "cp9";
              d.strPlayPoint = "pp3";
            },
            "&v=2.1&fmt=xml&w=320&h=50&uid=u77&pn=13800138000&imei=356938035643809"
                + "&imsi=460001234567890&long=120.15&lat=30.28&cp=cp9&pp=pp3&ic=0&nt=1"),
        Arguments.of("width 0 is left out",
            (Consumer<ToviAdRequestData>) d -> d.intHeight = 7, "&h=7&ic=0&nt=1"),
        Arguments.of("negative sizes keep their sign",
            (Consumer<ToviAdRequestData>) d -> {
              d.intWidth = -5;
              d.intHeight = -2147483648;
            }, "&w=-5&h=-2147483648&ic=0&nt=1"),
        Arguments.of("cache refresh flag as given",
            (Consumer<ToviAdRequestData>) d -> d.intIsCache = 7, "&ic=7&nt=1"),
        Arguments.of("space, '&', '#', control and non-ASCII bytes are encoded",
            (Consumer<ToviAdRequestData>) d -> {
              d.strVersion = "1 2&3#4";
              d.strUseId = "tab\there\u0001";
              d.strPlayPoint = "Grüße 广";
            },
            "&v=1%202%263%234&uid=tab%09here%01&pp=Gr%C3%BC%C3%9Fe%20%E5%B9%BF&ic=0&nt=1"),
        Arguments.of("'%', '+' and other URL characters stay as they are",
            (Consumer<ToviAdRequestData>) d -> {
              d.strVersion = "a%41+b";
              d.strUseId = "k=v?x/y:z;@!$'()*,~-._";
            },
            "&v=a%41+b&uid=k=v?x/y:z;@!$'()*,~-._&ic=0&nt=1"));
  }

  @ParameterizedTest(name = "{0}")
  @MethodSource("urls")
  void theRequestUrlAndHeaders(String label, Consumer<ToviAdRequestData> fill, String tail)
      throws Exception {
    try (AdServer own = new AdServer()) {
      Engine.Loc loc = Engine.loc("url");
      ToviAdRequestData d = Engine.request(own.adBase(), loc, 400);
      fill.accept(d);
      RecordingView view = Engine.ask(d, label);
      assertTrue(own.awaitHits(h -> true, 1, Engine.WAIT_MS), "a request reached the server");
      List<AdServer.Hit> hits = own.hits();
      assertEquals(1, hits.size(), hits.toString());
      AdServer.Hit hit = hits.get(0);
      assertEquals("GET /ad?x=1&tovicode=" + loc.pub + "&adlcode=" + loc.adl + tail + " HTTP/1.1",
          hit.requestLine);
      assertEquals(Engine.COMMON_HEADERS, Engine.engineHeaders(hit), "header lines");
      assertEquals(1, hit.headerLines.stream().filter(l -> l.startsWith("Host:")).count());
      // The server answered 404 and nothing is cached: a display request hears -100 once, a
      // cache refresh nothing.
      int want = d.intIsCache == 0 ? 1 : 0;
      view.awaitDeliveries(want, Engine.WAIT_MS);
      Engine.drain(own);
      List<AdView.Delivery> got = view.deliveries();
      assertEquals(want, got.size(), Engine.describe(got));
      if (want == 1) {
        assertEquals(-100, got.get(0).code);
      }
    }
  }

  static Stream<Arguments> encodedCodes() {
    return Stream.of(
        Arguments.of("pub lisher", "loc&1", "pub%20lisher", "loc%261"),
        Arguments.of("p#1", "广告位", "p%231", "%E5%B9%BF%E5%91%8A%E4%BD%8D"),
        Arguments.of("p%41+", "l+%2F", "p%41+", "l+%2F"));
  }

  @ParameterizedTest(name = "codes {0} and {1}")
  @MethodSource("encodedCodes")
  void codesAreEncodedInTheUrlAndUsedAsTheyAreOnDisk(String pub, String adl, String pubInUrl,
      String adlInUrl) throws Exception {
    String tag = Integer.toString(System.identityHashCode(pub), 36);
    Engine.Loc loc = new Engine.Loc(pub + tag, adl + tag);
    String name = "enc-" + tag;
    server.onAd(adlInUrl + tag, AdXml.text(name, "encoded codes").reply());
    ToviAdRequestData d = Engine.request(server.adBase(), loc, 400);
    RecordingView view = Engine.ask(d, "encoded");
    assertTrue(server.awaitAdHits(adlInUrl + tag, 1, Engine.WAIT_MS),
        "request with the encoded codes; saw " + server.hits());
    AdServer.Hit hit = server.adHits(adlInUrl + tag).get(0);
    assertEquals("/ad?x=1&tovicode=" + pubInUrl + tag + "&adlcode=" + adlInUrl + tag
        + "&ic=0&nt=1", hit.target);
    assertTrue(view.awaitDeliveries(1, Engine.WAIT_MS));
    assertEquals(name, view.deliveries().get(0).data.name);
    assertTrue(Waits.eventually(() -> loc.data().isFile(), Engine.WAIT_MS),
        "the record lies under the codes as given: " + loc.data());
  }

  // ---------------------------------------------------------------- refused answers

  /** One answer the engine must not take, and what stands in the cache before it. */
  private static final class Refusal {
    final String label;
    final Function<Engine.Loc, AdServer.Reply> reply;

    Refusal(String label, Function<Engine.Loc, AdServer.Reply> reply) {
      this.label = label;
      this.reply = reply;
    }
  }

  private static List<Refusal> refusals() {
    List<Refusal> r = new ArrayList<>();
    r.add(new Refusal("result TRUE", l -> AdXml.text("n", "t").set("result", "TRUE").reply()));
    r.add(new Refusal("result true with a blank", l -> AdXml.text("n", "t").set("result", "true ")
        .reply()));
    r.add(new Refusal("no result", l -> AdXml.text("n", "t").set("result", null).reply()));
    r.add(new Refusal("media ad without filePath", l -> AdXml.media(0, "n", null).reply()));
    r.add(new Refusal("HTTP 404", l -> AdServer.Reply.status(404)));
    r.add(new Refusal("HTTP 500 with an ad in its body", l -> {
      AdServer.Reply x = AdXml.text("n", "t").reply();
      x.status = 500;
      return x;
    }));
    r.add(new Refusal("empty body", l -> AdServer.Reply.xml("")));
    r.add(new Refusal("garbage", l -> AdServer.Reply.bytes(
        "\u00ff\u00fe<<result>>true<</name>#%&\r\n\r\n>>>".getBytes(
            java.nio.charset.StandardCharsets.ISO_8859_1), "text/plain")));
    r.add(new Refusal("category 4", l -> AdXml.media(4, "n",
        server.media(l.adl + "-c4.png", Engine.mediaBytes(100, 4))).reply()));
    r.add(new Refusal("category 7 text", l -> AdXml.text("n", "t").set("category", 7).reply()));
    r.add(new Refusal("no category", l -> AdXml.media(0, "n",
        server.media(l.adl + "-nc.png", Engine.mediaBytes(100, 5))).set("category", null)
        .reply()));
    return r;
  }

  @Test
  void refusedAnswersGiveTheCachedAdOrMinus100Once() throws Exception {
    final int timeOut = 400;
    List<Executable> checks = new ArrayList<>();
    List<Runnable> sends = new ArrayList<>();
    List<RecordingView> views = new ArrayList<>();
    for (boolean cached : new boolean[] {true, false}) {
      for (Refusal r : refusals()) {
        Engine.Loc loc = Engine.loc("rf");
        String cachedName = "cached-" + loc.adl;
        byte[] before = null;
        if (cached) {
          Engine.plantTextAd(loc, cachedName);
          before = Engine.read(loc.data());
        }
        server.onAd(loc.adl, r.reply.apply(loc));
        ToviAdRequestData d = Engine.request(server.adBase(), loc, timeOut);
        RecordingView view = new RecordingView(r.label);
        views.add(view);
        sends.add(() -> Ad_Logic.ad_logic_req_interface(d, view));
        String label = r.label + (cached ? ", cached ad" : ", empty cache");
        byte[] planted = before;
        checks.add(() -> {
          List<AdView.Delivery> got = view.deliveries();
          assertEquals(1, got.size(), label + ": " + Engine.describe(got));
          if (cached) {
            assertEquals(0, got.get(0).code, label);
            assertEquals(cachedName, got.get(0).data.name, label);
            assertArrayEquals(planted, Engine.read(loc.data()), label + ": data.txt unchanged");
          } else {
            assertEquals(-100, got.get(0).code, label);
            assertEquals(false, loc.data().exists(), label + ": nothing stored");
          }
          assertEquals(1, server.adHits(loc.adl).size(), label);
          assertEquals(Collections.emptyList(),
              server.hits(h -> h.path.startsWith("/media/" + loc.adl)), label + ": no download");
        });
      }
    }
    for (Runnable s : sends) {
      s.run();
    }
    // Every row answers at the latest by its cache timer; past it, and past
    // what the engine took up for the rows, an extra delivery would be here.
    for (RecordingView v : views) {
      v.awaitDeliveries(1, Engine.WAIT_MS);
    }
    Engine.pastTimer(timeOut);
    Engine.drain(server);
    assertAll(checks);
  }

  // ---------------------------------------------------------------- released views

  static Stream<Arguments> releases() {
    return Stream.of(Arguments.of("text answer"), Arguments.of("media answer"),
        Arguments.of("cached ad at once"));
  }

  // A release reaches the requests of the view under way (their answers are
  // still stored), and only those: a view released while nothing of it is
  // under way (scrolled off, recycled) is answered at its next requests.
  @ParameterizedTest(name = "{0}")
  @MethodSource("releases")
  void aReleaseReachesOnlyTheRequestsUnderWay(String kind) throws Exception {
    Engine.Loc loc = Engine.loc("rel");
    String newName = "new-" + loc.adl;
    AdServer.Gate gate = server.gate();
    byte[] media = Engine.mediaBytes(40_000, 11);
    AdXml answer = kind.equals("media answer")
        ? AdXml.media(0, newName, server.media(loc.adl + ".png", media))
        : AdXml.text(newName, "t");
    server.onAd(loc.adl, answer.reply().heldBy(gate));
    Engine.plantTextAd(loc, "cached-" + loc.adl);
    boolean atOnce = kind.equals("cached ad at once");
    RecordingView view = new RecordingView(kind);
    if (!atOnce) {
      Ad_Logic.ad_logic_req_interface(Engine.request(server.adBase(), loc, 4_000), view);
      assertTrue(server.awaitAdHits(loc.adl, 1, Engine.WAIT_MS));
      Ad_Logic.ad_logic_release_resource(view);
      gate.open();
      assertTrue(Waits.eventually(() -> storedName(loc).equals(newName), Engine.WAIT_MS),
          "the answer is still stored: data.txt holds " + storedName(loc));
      if (kind.equals("media answer")) {
        assertArrayEquals(media, Engine.read(new File(CacheRecord.filePathOf(loc.data()))),
            "the media is still installed");
      }
      // The answer is offered to the view before it is stored: stored, the
      // request has ended, and a delivery it made would be here already.
      assertEquals("[ ]", Engine.describe(view.deliveries()), "the released view got nothing");
    }

    // Released twice with nothing under way: no mark is left for later.
    Ad_Logic.ad_logic_release_resource(view);
    Ad_Logic.ad_logic_release_resource(view);
    Ad_Utils.setWiFi(false);
    for (int i = 0; i < 3; i++) {
      Ad_Logic.ad_logic_req_interface(Engine.request(server.adBase(), loc, 3_000), view);
    }
    assertTrue(view.awaitDeliveries(3, Engine.WAIT_MS),
        "every later request of the view is answered: " + Engine.describe(view.deliveries()));
    for (AdView.Delivery d : view.deliveries()) {
      assertEquals(0, d.code);
      assertEquals(atOnce ? "cached-" + loc.adl : newName, d.data.name);
    }
  }

  // ---------------------------------------------------------------- no cache timer to be had

  @Test
  void whenNoCacheTimerCanBeMadeTheCachedAdComesAtOnceAndTheAnswerOnlyRefreshes()
      throws Exception {
    Engine.Loc loc = Engine.loc("nt");
    String cachedName = "cached-" + loc.adl;
    Engine.plantTextAd(loc, cachedName);
    AdServer.Gate gate = server.gate();
    server.onAd(loc.adl, AdXml.text("new-" + loc.adl, "t").reply().heldBy(gate));
    Ad_Utils.setFailCreateTimer(true);
    RecordingView view;
    try {
      view = Engine.ask(Engine.request(server.adBase(), loc, 400), "no timer");
      assertTrue(view.awaitDeliveries(1, Engine.WAIT_MS),
          "the cached ad comes without waiting for the held answer");
    } finally {
      Ad_Utils.setFailCreateTimer(false);
    }
    gate.open();
    // Another request starts the client's poll timer should the first one have found none.
    Engine.Loc other = Engine.loc("nt");
    server.onAd(other.adl, AdXml.text("other", "t").reply());
    RecordingView second = Engine.ask(Engine.request(server.adBase(), other, 400), "after");
    assertTrue(second.awaitDeliveries(1, Engine.WAIT_MS));
    // The held answer only refreshes the cache: once it is stored the
    // request has ended.
    assertTrue(Waits.eventually(() -> storedName(loc).equals("new-" + loc.adl), Engine.WAIT_MS),
        "the answer refreshed the cache: data.txt holds " + storedName(loc));
    Engine.drain(server);
    List<AdView.Delivery> got = view.deliveries();
    assertEquals(Collections.singletonList("cached"), outcomes(got, cachedName, "new-" + loc.adl),
        Engine.describe(got));
  }

  @Test
  void withTwentyViewsWaitingTheNextGetsTheCachedAdAtOnce() throws Exception {
    AdServer.Gate gate = server.gate();
    List<Engine.Loc> locs = new ArrayList<>();
    List<RecordingView> views = new ArrayList<>();
    for (int i = 0; i < 21; i++) {
      Engine.Loc loc = Engine.loc("full");
      Engine.plantTextAd(loc, "cached-" + loc.adl);
      server.onAd(loc.adl, AdXml.text("new-" + loc.adl, "t").reply().heldBy(gate));
      locs.add(loc);
    }
    for (int i = 0; i < 20; i++) {
      views.add(Engine.ask(Engine.request(server.adBase(), locs.get(i), 3_000), "wait" + i));
    }
    for (int i = 0; i < 20; i++) {
      assertTrue(server.awaitAdHits(locs.get(i).adl, 1, Engine.WAIT_MS),
          "request " + i + " is held by the server");
    }
    Engine.Loc last = locs.get(20);
    RecordingView extra = Engine.ask(Engine.request(server.adBase(), last, 3_000), "twenty-first");
    assertTrue(extra.awaitDeliveries(1, Engine.WAIT_MS), "the twenty-first view is answered");
    assertEquals("cached-" + last.adl, extra.deliveries().get(0).data.name);
    for (int i = 0; i < 20; i++) {
      assertEquals(0, views.get(i).deliveries().size(), "view " + i + " is still waiting");
    }
    gate.open();
    for (int i = 0; i < 20; i++) {
      RecordingView v = views.get(i);
      assertTrue(v.awaitDeliveries(1, Engine.WAIT_MS), "view " + i);
      assertEquals("new-" + locs.get(i).adl, v.deliveries().get(0).data.name, "view " + i);
    }
    Engine.drain(server);
    assertEquals(1, extra.deliveries().size(), Engine.describe(extra.deliveries()));
    for (int i = 0; i < 20; i++) {
      assertEquals(1, views.get(i).deliveries().size(), "view " + i);
    }
  }

  // ---------------------------------------------------------------- cache timers

  // A cache timer that fired is deleted once. Its number is free again while
  // its cached delivery is still with the view, and the next timer made (the
  // next request's cache timer, or the disk worker's) takes it: that timer
  // must still run when the first delivery ends.
  @Test
  void aFiredCacheTimerIsDeletedOnceOnly() throws Exception {
    Engine.Loc first = Engine.loc("once");
    Engine.Loc second = Engine.loc("once");
    Engine.Loc third = Engine.loc("once");
    Engine.plantTextAd(first, "cached-1");
    Engine.plantTextAd(second, "cached-2");
    Engine.plantTextAd(third, "cached-3");
    AdServer.Gate gate = server.gate();
    server.onAd(first.adl, AdXml.text("late-1", "t").reply().heldBy(gate));
    server.onAd(second.adl, AdXml.text("late-2", "t").reply().heldBy(gate));
    try {
      EngineReleaseTest.HoldingView held = new EngineReleaseTest.HoldingView("held");
      Ad_Logic.ad_logic_req_interface(Engine.request(server.adBase(), first, 300), held);
      assertTrue(held.entered.await(Engine.WAIT_MS, java.util.concurrent.TimeUnit.MILLISECONDS),
          "the first cache timer fired");
      RecordingView next = Engine.ask(Engine.request(server.adBase(), second, 300), "next");
      held.go.countDown();
      assertTrue(next.awaitDeliveries(1, 2_000), "the second request's cache timer fired");
      assertEquals("cached-2", next.deliveries().get(0).data.name);
      // A delivery through the disk worker: its timer runs too.
      RecordingView now = Engine.ask(Engine.request(server.adBase(), third, 0), "at once");
      assertTrue(now.awaitDeliveries(1, 2_000), "the disk worker delivered");
      assertEquals("cached-3", now.deliveries().get(0).data.name);
    } finally {
      gate.open();
    }
  }

  static Stream<Arguments> unplaceable() {
    return Stream.of(
        // refused by the client when placed, and failing once under way
        Arguments.of("ftp://127.0.0.1/ad?x=1"),
        Arguments.of("http://127.0.0.1:" + closedPortOrZero() + "/ad?x=1"));
  }

  private static int closedPortOrZero() {
    try {
      return Engine.closedPort();
    } catch (IOException e) {
      return 9;
    }
  }

  // A request that fails, when placed or once under way, gives the waiting
  // view the cached ad at once, not at its time-out.
  @ParameterizedTest(name = "{0}")
  @MethodSource("unplaceable")
  void aRequestThatCannotGoOutGivesTheCachedAdAtOnce(String base) throws Exception {
    Engine.Loc loc = Engine.loc("unplaced");
    Engine.plantTextAd(loc, "cached-" + loc.adl);
    RecordingView view = Engine.ask(Engine.request(base, loc, 10_000), "unplaced");
    assertTrue(view.awaitDeliveries(1, 3_000), "the cached ad, long before the time-out");
    assertEquals("cached-" + loc.adl, view.deliveries().get(0).data.name);
  }
}
