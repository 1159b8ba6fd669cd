package com.tovi.ad;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.lang.ref.WeakReference;
import java.util.ArrayList;
import java.util.Collections;
import java.util.List;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.stream.Collectors;
import java.util.stream.Stream;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * Impressions and clicks against a loopback server that records every hit: which URL each event
 * reports, how often a display end is acknowledged, that its view is let go, and that reports
 * refused while every slot is busy arrive once slots free.
 */
class TrackingTest extends WithAdServer {
  private static final AtomicInteger SEQ = new AtomicInteger();
  /** Quiet time while every slot is held, for reports that must wait. */
  private static final long SETTLE_MS = 300;

  /** A fresh path prefix for one test case. */
  private static String prefix(String tag) {
    return "/" + tag + SEQ.incrementAndGet() + "/";
  }

  /** The URL of a path that answers 200. */
  private static String ok(String path) {
    server.onPath(path, AdServer.Reply.status(200));
    return server.origin() + path;
  }

  /** The URL of a path that answers 404 (unscripted). */
  private static String missing(String path) {
    return server.origin() + path;
  }

  /** A URL the client refuses at once (no traffic at all). */
  private static String refused(String path) {
    return "nohttp://127.0.0.1" + path;
  }

  /**
   * Waits until the reports taken up before this call have ended: a display end of its own (a
   * list without field 2, so acknowledged at once) is placed after them, or queued behind them
   * (the queue is first in, first out), and acknowledged again once its answer came back.
   */
  private static void reportsDone() throws InterruptedException {
    RecordingView marker = new RecordingView("reports done");
    Ad_Logic.ad_logic_display_end(ok(prefix("done") + "e"), "1", "a|b", marker);
    assertTrue(marker.awaitDisplayEndReportsDone(2, 20_000),
        "the marker report ended: " + marker.displayEndReportsDone() + " acknowledgements");
  }

  private static List<String> targetsUnder(String prefix) {
    return server.hits(h -> h.target.startsWith(prefix)).stream()
        .map(h -> h.target)
        .sorted()
        .collect(Collectors.toList());
  }

  static Stream<Arguments> lists() {
    // template (parts stand for URLs of the case), then the field each event reports (null: no
    // report; "": an empty URL, which reaches no server) and display end's acknowledgements.
    return Stream.of(
        Arguments.of("x|y|z", "x", "y", "z", 0),
        Arguments.of("w|x|y|z", "w", "x", "y|z", 0),
        Arguments.of("x|y", "x", null, null, 1),
        Arguments.of("xyz", null, null, null, 1),
        Arguments.of("|y|", "", "y", "", 1));
  }

  @ParameterizedTest(name = "{0}")
  @MethodSource("lists")
  void eachEventReportsItsFieldOfTheList(
      String template, String click, String start, String end, int endAcks) throws Exception {
    String prefix = prefix("list");
    String list = urls(prefix, template);
    List<String> expected = new ArrayList<>();
    for (String field : new String[] {click, start, end}) {
      if (field != null && !field.isEmpty()) {
        String target = urls(prefix, field).substring(server.origin().length());
        ok(target);
        expected.add(target);
      }
    }
    Collections.sort(expected);
    RecordingView view = new RecordingView("list " + template);
    Ad_Logic.ad_logic_display_click(null, list, view);
    Ad_Logic.ad_logic_display_start(null, list, view);
    Ad_Logic.ad_logic_display_end(null, "7", list, view);

    assertTrue(server.awaitHits(h -> h.target.startsWith(prefix), expected.size(),
        Engine.WAIT_MS));
    reportsDone();
    assertEquals(expected, targetsUnder(prefix), template);
    for (AdServer.Hit hit : server.hits(h -> h.target.startsWith(prefix))) {
      assertTrue(hit.requestLine.startsWith("GET "), hit.requestLine);
      assertEquals(Engine.COMMON_HEADERS, Engine.engineHeaders(hit), "header lines");
    }
    assertEquals(endAcks, view.displayEndReportsDone(), template);
  }

  /** The template with every non-empty part replaced by a URL under prefix. */
  private static String urls(String prefix, String template) {
    String[] parts = template.split("\\|", -1);
    StringBuilder b = new StringBuilder();
    for (int i = 0; i < parts.length; i++) {
      if (i > 0) {
        b.append('|');
      }
      if (!parts[i].isEmpty()) {
        b.append(server.origin()).append(prefix).append(parts[i]);
      }
    }
    return b.toString();
  }

  @Test
  void ownUrlsAndListFieldsOfEveryEventTogether() throws Exception {
    String p = prefix("own");
    String list = ok(p + "f0") + "|" + ok(p + "f1") + "|" + ok(p + "f2");
    RecordingView view = new RecordingView("own");
    Ad_Logic.ad_logic_display_click(ok(p + "click"), list, view);
    Ad_Logic.ad_logic_display_start(ok(p + "start"), list, view);
    Ad_Logic.ad_logic_display_end(ok(p + "end"), "30", list, view);
    assertTrue(server.awaitHits(h -> h.target.startsWith(p), 6, Engine.WAIT_MS));
    assertTrue(view.awaitDisplayEndReportsDone(1, Engine.WAIT_MS));
    reportsDone();
    List<String> want = new ArrayList<>();
    for (String s : new String[] {"click", "f0", "start", "f1", "end", "f2"}) {
      want.add(p + s);
    }
    Collections.sort(want);
    assertEquals(want, targetsUnder(p));
    assertEquals(1, view.displayEndReportsDone(), "only the exposure-end report is acknowledged");
  }

  static Stream<Arguments> acknowledgements() {
    // exposure kind, list template (field 2 is the last part), acknowledgements
    return Stream.of(
        Arguments.of("exposure report succeeds, no field 2", "ok", "a|b", 2),
        Arguments.of("both sends fail at once", "refused", "a|b|refused", 2),
        Arguments.of("both texts null", null, null, 0),
        Arguments.of("both succeed", "ok", "a|b|ok", 1),
        Arguments.of("exposure answer fails", "missing", null, 0),
        Arguments.of("exposure answer fails, field 2 succeeds", "missing", "a|b|ok", 0),
        Arguments.of("exposure refused, field 2 answer fails", "refused", "a|b|missing", 1));
  }

  private static String url(String kind, String path) {
    switch (kind) {
      case "ok":
        return ok(path);
      case "missing":
        return missing(path);
      case "refused":
        return refused(path);
      default:
        return kind;
    }
  }

  @ParameterizedTest(name = "{0}")
  @MethodSource("acknowledgements")
  void displayEndAcknowledgements(String label, String exposure, String list, int acks)
      throws Exception {
    String p = prefix("ack");
    String exposureUrl = exposure == null ? null : url(exposure, p + "e");
    String listUrls = null;
    int sent = exposure != null && !exposure.equals("refused") ? 1 : 0;
    if (list != null) {
      String[] parts = list.split("\\|", -1);
      String field2 = parts.length > 2 ? parts[2] : null;
      listUrls = "a|b" + (field2 == null ? "" : "|" + url(field2, p + "f2"));
      sent += field2 != null && !field2.equals("refused") ? 1 : 0;
    }
    RecordingView view = new RecordingView(label);
    Ad_Logic.ad_logic_display_end(exposureUrl, "12", listUrls, view);
    assertTrue(server.awaitHits(h -> h.target.startsWith(p), sent, Engine.WAIT_MS));
    view.awaitDisplayEndReportsDone(acks, Engine.WAIT_MS);
    reportsDone();
    assertEquals(sent, targetsUnder(p).size(), label);
    assertEquals(acks, view.displayEndReportsDone(), label);
  }

  // A release reaches the display-end events of the view under way, and only
  // those: released with nothing under way, the view hears its next one.
  @Test
  void aReleaseReachesOnlyTheDisplayEndsUnderWay() throws Exception {
    String p = prefix("released");
    AdServer.Gate gate = server.gate();
    server.onPath(p + "e", AdServer.Reply.status(200).heldBy(gate));
    server.onPath(p + "f2", AdServer.Reply.status(200).heldBy(gate));
    RecordingView view = new RecordingView("released");
    Ad_Logic.ad_logic_display_end(server.origin() + p + "e", "1", "a|b|" + server.origin() + p + "f2",
        view);
    assertTrue(server.awaitHits(h -> h.target.startsWith(p), 2, Engine.WAIT_MS));
    Ad_Logic.ad_logic_release_resource(view);
    gate.open();
    assertTrue(server.awaitHits(h -> h.target.startsWith(p), 2, Engine.WAIT_MS));
    reportsDone();
    assertEquals(0, view.displayEndReportsDone(), "the event under way is not acknowledged");

    // Released again while nothing of it is under way: no mark is left.
    Ad_Logic.ad_logic_release_resource(view);
    Ad_Logic.ad_logic_release_resource(view);
    String q = prefix("after");
    Ad_Logic.ad_logic_display_end(ok(q + "e"), "1", "a|b", view);
    assertTrue(view.awaitDisplayEndReportsDone(2, Engine.WAIT_MS),
        "acknowledged at once (no field 2) and on completion: " + view.displayEndReportsDone());
  }

  /** Sends one display end with both reports for a view of its own; returns the view weakly. */
  private static WeakReference<Object> displayEndFor(Object view, String p) {
    Ad_Logic.ad_logic_display_end(ok(p + "e"), "1", "a|b|" + ok(p + "f2"), view);
    return new WeakReference<>(view);
  }

  @Test
  void theViewIsLetGoOnceItsLastReportEndedAndAViewOfAnotherClassHearsNothing()
      throws Exception {
    String p = prefix("letgo");
    RecordingView view = new RecordingView("let go");
    WeakReference<Object> adView = displayEndFor(view, p);
    String q = prefix("plain");
    WeakReference<Object> plain = displayEndFor(new Object(), q);
    assertTrue(view.awaitDisplayEndReportsDone(1, Engine.WAIT_MS));
    assertTrue(server.awaitHits(h -> h.target.startsWith(p), 2, Engine.WAIT_MS));
    assertTrue(server.awaitHits(h -> h.target.startsWith(q), 2, Engine.WAIT_MS),
        "a view of another class does not stop the reports");
    reportsDone();
    assertEquals(1, view.displayEndReportsDone());
    view = null;
    assertTrue(collected(adView), "the view's global reference was deleted");
    assertTrue(collected(plain), "the plain object's global reference was deleted");
  }

  private static boolean collected(WeakReference<Object> ref) throws InterruptedException {
    for (int i = 0; i < 50 && ref.get() != null; i++) {
      System.gc();
      Thread.sleep(20);
    }
    return ref.get() == null;
  }

  // Eighty impressions of a screenful of views, each with its own URL and its
  // list's display-start field, while slow downloads hold every slot: all
  // 160 reports wait and each reaches the server once slots free up.
  @Test
  void impressionsRefusedWhileSlowDownloadsHoldEverySlotAllArrive() throws Exception {
    AdServer.Gate gate = server.gate();
    BusySlots.hold(server, gate, "q");
    String p = prefix("queued");
    RecordingView ender = new RecordingView("queued end");
    List<String> want = new ArrayList<>();
    for (int i = 0; i < 80; i++) {
      String list = "c|" + ok(p + "list" + i) + "|e";
      Ad_Logic.ad_logic_display_start(ok(p + "imp" + i), list, null);
      want.add(p + "imp" + i);
      want.add(p + "list" + i);
    }
    Ad_Logic.ad_logic_display_end(ok(p + "end"), "4", null, ender);
    want.add(p + "end");
    Thread.sleep(SETTLE_MS);
    assertEquals(Collections.emptyList(), targetsUnder(p), "every slot is busy: the reports wait");
    assertEquals(0, ender.displayEndReportsDone(), "a waiting report is not a failed one");

    gate.open();
    assertTrue(server.awaitHits(h -> h.target.startsWith(p), want.size(), 20_000),
        "reached: " + targetsUnder(p).size() + " of " + want.size());
    assertTrue(ender.awaitDisplayEndReportsDone(1, Engine.WAIT_MS));
    reportsDone();
    Collections.sort(want);
    assertEquals(want, targetsUnder(p), "each report once");
    assertEquals(1, ender.displayEndReportsDone());
  }

  // The queue holds 1024 reports; one more cannot be sent (a display end is
  // then acknowledged at once) and is never sent later.
  @Test
  void atMost1024ReportsWaitAndAFullQueueCountsAsNotSent() throws Exception {
    AdServer.Gate gate = server.gate();
    BusySlots.hold(server, gate, "b");
    String p = prefix("bound");
    final int capacity = 1024;
    for (int i = 0; i < capacity; i++) {
      Ad_Logic.ad_logic_display_start(ok(p + String.format("imp%04d", i)), null, null);
    }
    RecordingView ender = new RecordingView("full queue");
    Ad_Logic.ad_logic_display_end(ok(p + "end"), "4", null, ender);
    assertEquals(1, ender.displayEndReportsDone(), "cannot be sent: acknowledged at once");
    Ad_Logic.ad_logic_display_start(ok(p + "late"), null, null);
    Thread.sleep(SETTLE_MS);
    assertEquals(Collections.emptyList(), targetsUnder(p));

    gate.open();
    assertTrue(server.awaitHits(h -> h.target.startsWith(p), capacity, 60_000),
        "reached: " + targetsUnder(p).size());
    reportsDone();
    List<String> want = new ArrayList<>();
    for (int i = 0; i < capacity; i++) {
      want.add(p + String.format("imp%04d", i));
    }
    assertEquals(want, targetsUnder(p), "the 1024 that waited, and nothing else");
    assertEquals(1, ender.displayEndReportsDone());
  }
}
