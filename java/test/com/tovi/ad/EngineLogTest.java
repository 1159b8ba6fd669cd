package com.tovi.ad;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.File;
import java.io.IOException;
import java.io.RandomAccessFile;
import java.net.InetAddress;
import java.net.InetSocketAddress;
import java.net.Socket;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.stream.Stream;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.MethodOrderer;
import org.junit.jupiter.api.Order;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.TestMethodOrder;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * What the library's log says when an ad request goes wrong (in a JVM of its own: its standard
 * error, where the library writes off Android, goes to a file for the whole class): each failure
 * produced once, its line read back with the location code, the code and its words, at the level
 * it must have; one line per delivery at info; no personal data in any line.
 */
@TestMethodOrder(MethodOrderer.OrderAnnotation.class)
class EngineLogTest extends WithAdServer {
  // Personal data every request of this class carries; no line may hold any of it.
  static final String PHONE = "5550199321";
  static final String IMEI = "356938035643809";
  static final String IMSI = "310150123456789";
  static final String USER = "user-8842-x";
  static final String LAT = "48.858370";
  static final String LONG = "2.294481";

  static File log;
  /** Bound but never listening: a connection to it is refused. */
  static Socket closedPort;

  @BeforeAll
  static void captureLog() throws IOException {
    log = new File(new File(Engine.root()).getParentFile(), "engine-log.txt");
    assertTrue(TestDriver.captureStderr(log.getPath()), "standard error goes to " + log);
    closedPort = new Socket();
    closedPort.bind(new InetSocketAddress(InetAddress.getByName("127.0.0.1"), 0));
  }

  @AfterAll
  static void giveLogBack() throws IOException {
    TestDriver.releaseStderr();
    closedPort.close();
    // Everything the JVM wrote meanwhile goes on to the run's output, where
    // CheckJNI complaints are looked for.
    System.err.write(Files.readAllBytes(log.toPath()));
    System.err.flush();
  }

  @AfterEach
  void defaultLevel() {
    Ad_Log.setLevel(Ad_Log.WARN);
  }

  static ToviAdRequestData request(String base, Engine.Loc loc, int timeoutMs) {
    ToviAdRequestData d = Engine.request(base, loc, timeoutMs);
    d.strPhoneNumber = PHONE;
    d.strPhoneImei = IMEI;
    d.strPhoneImsi = IMSI;
    d.strUseId = USER;
    d.strLocationLatitude = LAT;
    d.strLocationLongitude = LONG;
    return d;
  }

  static long mark() {
    return log.length();
  }

  /** The library's lines written after {@code from}. */
  static List<String> linesSince(long from) throws IOException {
    List<String> out = new ArrayList<>();
    try (RandomAccessFile f = new RandomAccessFile(log, "r")) {
      byte[] b = new byte[(int) Math.max(0, f.length() - from)];
      f.seek(from);
      f.readFully(b);
      for (String l : new String(b, StandardCharsets.UTF_8).split("\n")) {
        if (l.startsWith("toviad: ")) {
          out.add(l);
        }
      }
    }
    return out;
  }

  /** The first line since {@code from} holding every fragment, waited for; null when none came. */
  static String awaitLine(long from, String... fragments) throws Exception {
    long end = System.currentTimeMillis() + Engine.WAIT_MS;
    do {
      for (String l : linesSince(from)) {
        if (Arrays.stream(fragments).allMatch(l::contains)) {
          return l;
        }
      }
      Thread.sleep(20);
    } while (System.currentTimeMillis() < end);
    return null;
  }

  interface Setup {
    /** Prepares the failure for the location; returns the base URL to ask. */
    String base(Engine.Loc loc) throws Exception;
  }

  static Arguments row(String label, Setup setup, String expected) {
    return Arguments.of(label, setup, expected);
  }

  static Stream<Arguments> failures() {
    return Stream.of(
        row("error status", loc -> {
          server.onAd(loc.adl, AdServer.Reply.status(404));
          return server.adBase();
        }, "ad request failed: -6 error status (404)"),
        row("answer over the receive buffer", loc -> {
          char[] big = new char[40_000];
          Arrays.fill(big, 'x');
          server.onAd(loc.adl, AdXml.text("big", new String(big)).reply());
          return server.adBase();
        }, "ad request failed: -18 answer too large"),
        row("server hangs up", loc -> {
          server.onAd(loc.adl, AdServer.Reply.hangUp());
          return server.adBase();
        }, "ad request failed: -12 broken answer"),
        row("connection refused", loc ->
            "http://127.0.0.1:" + closedPort.getLocalPort() + "/ad?x=1",
            "ad request failed: -14 connection failed (connection refused)"),
        row("unusable URL", loc -> "ftp://127.0.0.1/ad?x=1",
            "ad request could not be placed: -14 connection failed"
                + " (the URL or a header line cannot be sent)"),
        row("cache folder is a file", loc -> {
          // A plain file where the location's folder belongs (inside this
          // run's own cache root): the media file cannot be created.
          Engine.write(loc.dir(), new byte[] {1});
          String url = server.media(loc.adl + ".png", Engine.mediaBytes(3_000, 5));
          server.onAd(loc.adl, AdXml.media(2, "m", url).reply());
          return server.adBase();
        }, "no media download: no file for the download (a file where a folder should be)"));
  }

  // Each failure once, at error level only: its line names the location, the
  // code and its words; the view, which has no cached ad, gets -100 with an
  // error line of its own; nothing of the request's personal data shows.
  @ParameterizedTest(name = "{0}")
  @MethodSource("failures")
  @Order(1)
  void eachFailureNamesLocationCodeAndCause(String label, Setup setup, String expected)
      throws Exception {
    Engine.Loc loc = Engine.loc("log");
    String base = setup.base(loc);
    Ad_Log.setLevel(Ad_Log.ERROR);
    long from = mark();
    RecordingView v = new RecordingView(label);
    Ad_Logic.ad_logic_req_interface(request(base, loc, 4000), v);
    List<AdView.Delivery> ds = Engine.settle(v, 1, 100);
    assertEquals(1, ds.size(), Engine.describe(ds));
    assertEquals(-100, ds.get(0).code);
    String line = awaitLine(from, "location " + loc.adl + ":", expected);
    assertNotNull(line, "no line '" + expected + "' for " + loc.adl + " in " + linesSince(from));
    assertNotNull(awaitLine(from, "location " + loc.adl + ": nothing to show (-100)",
        "no cached ad"), "the lost ad at error level: " + linesSince(from));
  }

  // The two failures that take their time, side by side: a server that never
  // answers within the client's 25 s limit, and a name that does not resolve.
  @Test
  @Order(2)
  void timeOutAndNameNotFound() throws Exception {
    Engine.Loc slow = Engine.loc("logtime");
    Engine.Loc unnamed = Engine.loc("logname");
    server.onAd(slow.adl, AdXml.text("never", "never").reply().delayed(40_000));
    Ad_Log.setLevel(Ad_Log.ERROR);
    long from = mark();
    RecordingView s = Engine.ask(request(server.adBase(), slow, 60_000), "time-out");
    RecordingView u = Engine.ask(request("http://no-such-host.invalid/ad?x=1", unnamed, 60_000), "name");
    assertTrue(s.awaitDeliveries(1, 40_000) && u.awaitDeliveries(1, 40_000), "both views heard");
    assertNotNull(awaitLine(from, "location " + slow.adl + ": ad request failed: -5 time-out"),
        String.valueOf(linesSince(from)));
    assertNotNull(awaitLine(from, "location " + unnamed.adl + ":", "-15 name not found"),
        String.valueOf(linesSince(from)));
  }

  // Every slot busy: the request cannot even be placed, and says why.
  @Test
  @Order(3)
  void allSlotsBusy() throws Exception {
    AdServer.Gate gate = server.gate();
    BusySlots.hold(server, gate, "logbusy");
    try {
      Engine.Loc loc = Engine.loc("logfull");
      Engine.plantTextAd(loc, "cached");
      Ad_Log.setLevel(Ad_Log.ERROR);
      long from = mark();
      RecordingView v = Engine.ask(request(server.adBase(), loc, 4000), "busy");
      List<AdView.Delivery> ds = Engine.settle(v, 1, 100);
      assertEquals("cached", ds.get(0).data.name, "the cached ad instead");
      assertNotNull(awaitLine(from, "location " + loc.adl
          + ": ad request could not be placed: -8 all slots busy"), String.valueOf(linesSince(from)));
    } finally {
      gate.open();
      // The held downloads end and free their slots before the next case:
      // each installs its location's ad.
      assertTrue(Waits.eventually(() -> installed("pub-logbusy") >= BusySlots.SLOTS - 1, 15_000),
          "the held downloads ended");
      Thread.sleep(300);
    }
  }

  /** Locations whose publisher code starts with {@code prefix} that have a cached ad. */
  static long installed(String prefix) {
    File[] pubs = new File(Engine.root()).listFiles((d, n) -> n.startsWith(prefix));
    long n = 0;
    for (File pub : pubs == null ? new File[0] : pubs) {
      File[] locs = pub.listFiles();
      for (File loc : locs == null ? new File[0] : locs) {
        if (new File(loc, "data.txt").isFile()) {
          n++;
        }
      }
    }
    return n;
  }

  // A server slower than the view's time-out: a warning, not an error (the
  // cached ad was shown; the late ad refreshes the cache).
  @Test
  @Order(4)
  void slowServerWarns() throws Exception {
    Engine.Loc warned = Engine.loc("logslow");
    Engine.Loc quiet = Engine.loc("logslowq");
    for (Engine.Loc loc : new Engine.Loc[] {warned, quiet}) {
      Engine.plantTextAd(loc, "cached");
      server.onAd(loc.adl, AdXml.text("late", "late").reply().delayed(900));
    }
    long from = mark();
    RecordingView v = Engine.ask(request(server.adBase(), warned, 300), "slow");
    assertEquals("cached", Engine.settle(v, 1, 0).get(0).data.name);
    assertNotNull(awaitLine(from, "location " + warned.adl
        + ": no answer within 300 ms; the cached ad is shown"), String.valueOf(linesSince(from)));

    Ad_Log.setLevel(Ad_Log.ERROR);
    from = mark();
    RecordingView q = Engine.ask(request(server.adBase(), quiet, 300), "slow, errors only");
    Engine.settle(q, 2, 300);
    for (String l : linesSince(from)) {
      assertFalse(l.contains(quiet.adl), "no error for a slow server: " + l);
    }
  }

  // Info: one line per delivery with the location, fresh or cached, and the
  // time; none of them at warn.
  @Test
  @Order(5)
  void infoPrintsOneLinePerDelivery() throws Exception {
    Engine.Loc fresh = Engine.loc("logfresh");
    Engine.Loc cached = Engine.loc("logcached");
    Engine.plantTextAd(cached, "cached");
    server.onAd(fresh.adl, AdXml.text("fresh", "fresh text").reply());
    Ad_Log.setLevel(Ad_Log.INFO);
    long from = mark();
    Engine.settle(Engine.ask(request(server.adBase(), fresh, 3000), "fresh"), 1, 0);
    Engine.settle(Engine.ask(request(server.adBase(), cached, 0), "cached"), 1, 100);
    String f = awaitLine(from, "location " + fresh.adl + ": fresh text ad delivered in ");
    String c = awaitLine(from, "location " + cached.adl + ": cached text ad delivered in ");
    assertNotNull(f, String.valueOf(linesSince(from)));
    assertNotNull(c, String.valueOf(linesSince(from)));
    assertTrue(f.matches(".* in [0-9]+ ms$"), f);
    assertEquals(1, linesSince(from).stream().filter(l -> l.contains(fresh.adl + ":")).count(),
        "one line for one delivery: " + linesSince(from));

    Ad_Log.setLevel(Ad_Log.WARN);
    from = mark();
    Engine.settle(Engine.ask(request(server.adBase(), cached, 0), "cached at warn"), 1, 100);
    assertNull(awaitLineQuick(from, cached.adl), "no delivery line at warn");
  }

  private static String awaitLineQuick(long from, String fragment) throws IOException {
    return linesSince(from).stream().filter(l -> l.contains(fragment)).findFirst().orElse(null);
  }

  // A request open at uninit ends with -10: told at info (the app asked for
  // it), not as an error.
  @Test
  @Order(6)
  void shutDownIsInfoNotError() throws Exception {
    Engine.Loc loc = Engine.loc("logstop");
    AdServer.Gate gate = server.gate();
    server.onAd(loc.adl, AdXml.text("held", "held").reply().heldBy(gate));
    Ad_Log.setLevel(Ad_Log.INFO);
    long from = mark();
    Engine.ask(request(server.adBase(), loc, 10_000), "stopped");
    assertTrue(server.awaitHits(h -> h.target.contains(loc.adl), 1, Engine.WAIT_MS));
    Ad_Logic.ad_logic_uninit();
    gate.open();
    assertNotNull(awaitLine(from, "location " + loc.adl + ": ad request ended by the shut-down"),
        String.valueOf(linesSince(from)));
    for (String l : linesSince(from)) {
      assertFalse(l.contains(loc.adl + ": ad request failed"), l);
    }
  }

  @Test
  @Order(7)
  void noLineHoldsPersonalData() throws Exception {
    String all = new String(Files.readAllBytes(log.toPath()), StandardCharsets.UTF_8);
    assertTrue(all.contains("toviad: "), "the cases above wrote lines");
    for (String secret : new String[] {PHONE, IMEI, IMSI, USER, LAT, LONG}) {
      assertFalse(all.contains(secret), "the log holds " + secret);
    }
  }
}
