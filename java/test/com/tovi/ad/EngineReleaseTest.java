package com.tovi.ad;

import static org.junit.jupiter.api.Assertions.*;

import java.util.Collections;
import java.util.List;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;
import java.util.stream.Stream;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * Released views and hostile location codes: a view released while requests for it are under way
 * hears nothing more of them, and no media file ever takes a record file's name.
 */
class EngineReleaseTest extends WithAdServer {

  /** A view whose first delivery waits until the test says go. */
  static final class HoldingView extends RecordingView {
    final CountDownLatch entered = new CountDownLatch(1);
    final CountDownLatch go = new CountDownLatch(1);
    HoldingView(String n) { super(n); }
    @Override
    public void ToviAd_ADIF_DisplayStart(ToviAdResponseData data, int code, int flag) {
      boolean first = entered.getCount() == 1;
      entered.countDown();
      if (first) {
        try { go.await(5, TimeUnit.SECONDS); } catch (InterruptedException e) { }
      }
      super.ToviAd_ADIF_DisplayStart(data, code, flag);
    }
  }

  /** The name of the text ad that the location's record holds, or null. */
  static String storedName(Engine.Loc loc) {
    try {
      byte[] b = Engine.read(loc.data());
      return b.length == CacheRecord.SIZE ? (String) CacheRecord.decode(b).get("name") : null;
    } catch (java.io.IOException e) {
      return null;
    }
  }

  /**
   * Waits for the end of a request whose answer is a text ad: the engine offers the ad to the
   * view first and stores it after, so once the record holds it nothing of that request is left
   * to arrive.
   */
  static void awaitStoredTextAd(Engine.Loc loc, String name) throws InterruptedException {
    assertTrue(Waits.eventually(() -> name.equals(storedName(loc)), Engine.WAIT_MS),
        "the text ad " + name + " was never stored for " + loc);
  }

  // A view released (from another thread) while its cached delivery from the
  // cache timer runs does not get the late text ad of the same request.
  @Test
  void releasedDuringTimerDeliveryGetsNoLateTextAd() throws Exception {
    Engine.Loc loc = Engine.loc("rvA");
    Engine.plantTextAd(loc, "cached");
    server.onAd(loc.adl, AdXml.text("fresh", "late text").reply().delayed(900));
    HoldingView v = new HoldingView("held");
    Ad_Logic.ad_logic_req_interface(Engine.request(server.adBase(), loc, 300), v);
    assertTrue(v.entered.await(5, TimeUnit.SECONDS), "cached delivery from the timer");
    Ad_Logic.ad_logic_release_resource(v);   // the app lets the view go
    v.go.countDown();
    awaitStoredTextAd(loc, "fresh");
    List<AdView.Delivery> ds = v.deliveries();
    assertEquals(1, ds.size(), "after release only the delivery already under way: " + Engine.describe(ds));
    assertEquals("cached", ds.get(0).data.name);
  }

  // One release reaches both requests of the view under way: neither delivers.
  @Test
  void oneReleaseSilencesBothRequestsUnderWay() throws Exception {
    Engine.Loc a = Engine.loc("rvB");
    Engine.Loc b = Engine.loc("rvC");
    server.onAd(a.adl, AdXml.text("a", "a").reply().delayed(500));
    server.onAd(b.adl, AdXml.text("b", "b").reply().delayed(700));
    RecordingView v = new RecordingView("two");
    Ad_Logic.ad_logic_req_interface(Engine.request(server.adBase(), a, 3000), v);
    Ad_Logic.ad_logic_req_interface(Engine.request(server.adBase(), b, 3000), v);
    Ad_Logic.ad_logic_release_resource(v);
    awaitStoredTextAd(a, "a");
    awaitStoredTextAd(b, "b");
    List<AdView.Delivery> ds = v.deliveries();
    assertEquals(0, ds.size(), "released view heard: " + Engine.describe(ds));
  }

  // A view with a failing cache refresh and a display request under way is
  // released: its display request's late text ad is not heard (the refresh,
  // answered earlier, has nothing to show anyway).
  @Test
  void aReleaseSilencesTheDisplayRequestBesideARefresh() throws Exception {
    Engine.Loc a = Engine.loc("rvD");
    Engine.Loc b = Engine.loc("rvE");
    server.onAd(a.adl, AdServer.Reply.status(500).delayed(200));
    server.onAd(b.adl, AdXml.text("b", "b").reply().delayed(900));
    RecordingView v = new RecordingView("refresh");
    ToviAdRequestData r = Engine.request(server.adBase(), a, 3000);
    r.intIsCache = 1;
    Ad_Logic.ad_logic_req_interface(Engine.request(server.adBase(), b, 3000), v);
    Ad_Logic.ad_logic_req_interface(r, v);
    Ad_Logic.ad_logic_release_resource(v);
    assertTrue(server.awaitHits(h -> a.adl.equals(h.adlcode()), 1, Engine.WAIT_MS));
    awaitStoredTextAd(b, "b");  // answered 700 ms after the refresh's failure
    List<AdView.Delivery> ds = v.deliveries();
    assertEquals(0, ds.size(), "released view heard: " + Engine.describe(ds));
  }

  // The exported deliveries ask the same question: while a released
  // request of the view is under way they reach it not; once that request
  // ended the release is spent and they reach it again.
  @Test
  void anExportedDeliveryHonoursAReleaseOnlyWhileItsRequestIsUnderWay() throws Exception {
    Engine.Loc loc = Engine.loc("rvF");
    AdServer.Gate gate = server.gate();
    server.onAd(loc.adl, AdXml.text("late", "late text").reply().heldBy(gate));
    RecordingView v = new RecordingView("exported");
    try {
      Ad_Logic.ad_logic_req_interface(Engine.request(server.adBase(), loc, 20_000), v);
      assertTrue(server.awaitAdHits(loc.adl, 1, Engine.WAIT_MS));
      Ad_Logic.ad_logic_release_resource(v);
      assertTrue(TestDriver.releasedEntryOf(v) >= 0, "the release is recorded");
      TestDriver.deliverError(v, -7);
      assertEquals("[ ]", Engine.describe(v.deliveries()), "released, its request under way");
    } finally {
      gate.open();
    }
    awaitStoredTextAd(loc, "late");
    assertEquals("[ ]", Engine.describe(v.deliveries()), "the released request's answer");
    // The stored record comes before the request lets go of the view: wait
    // until the exported delivery reaches it again.
    assertTrue(Waits.eventually(() -> {
      TestDriver.deliverError(v, -7);
      return !v.deliveries().isEmpty();
    }, Engine.WAIT_MS), "after its request ended the view is reached again");
    assertEquals(-7, v.deliveries().get(0).code);
    assertEquals(-1, TestDriver.releasedEntryOf(v), "the release is spent with its request");
    // A release with nothing of the view under way records nothing.
    Ad_Logic.ad_logic_release_resource(v);
    assertEquals(-1, TestDriver.releasedEntryOf(v), "nothing under way, nothing recorded");
  }

  static Stream<Arguments> recordNames() {
    return Stream.of(
        // location code, media URL's extension: the media file would be ...
        Arguments.of("data.txt", "bak"),  // the pending record
        Arguments.of("data", "txt"),      // the record
        Arguments.of("data.txt", "tmp"));  // the record's temporary
  }

  // Location codes and media extensions that once made a media file take the
  // name of a record file: media files have names of their own now, so the
  // ad is shown, and the record is a whole record naming that ad's file.
  @ParameterizedTest(name = "location {0}, media extension ''{1}''")
  @MethodSource("recordNames")
  void aMediaNameNeverTakesARecordFilesName(String adl, String ext) throws Exception {
    String tag = Integer.toString(adl.hashCode() ^ ext.hashCode(), 36);
    Engine.Loc loc = new Engine.Loc("pub-rv" + tag, adl);
    Engine.plantTextAd(loc, "cached");
    byte[] media = Engine.mediaBytes(3000, 7);
    String url = server.media("rv" + tag + (ext.isEmpty() ? "" : "." + ext), media);
    server.onAd(loc.adl, AdXml.media(2, "m", url).reply());
    RecordingView v = new RecordingView("collide");
    Ad_Logic.ad_logic_req_interface(Engine.request(server.adBase(), loc, 3000), v);
    List<AdView.Delivery> ds = Engine.ended(server, v, 1);
    assertEquals(1, ds.size(), Engine.describe(ds));
    assertEquals(0, ds.get(0).code);
    assertEquals("m", ds.get(0).data.name);
    String name = new java.io.File(ds.get(0).data.filePath).getName();
    assertFalse(name.startsWith("data.txt") && !name.startsWith(adl + "-"), name);
    assertArrayEquals(media, Engine.read(new java.io.File(ds.get(0).data.filePath)));
    assertTrue(Waits.eventually(() -> CacheRecord.isWhole(loc.data()), Engine.WAIT_MS));

    Ad_Utils.setWiFi(false);
    RecordingView again = new RecordingView("again");
    Ad_Logic.ad_logic_req_interface(Engine.request(server.adBase(), loc, 3000), again);
    List<AdView.Delivery> cached = Engine.ended(server, again, 1);
    assertEquals(1, cached.size(), Engine.describe(cached));
    assertEquals("m", cached.get(0).data.name);
    assertArrayEquals(media, Engine.read(new java.io.File(cached.get(0).data.filePath)));
  }
}
