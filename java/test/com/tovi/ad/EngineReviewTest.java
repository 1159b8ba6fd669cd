package com.tovi.ad;

import static org.junit.jupiter.api.Assertions.*;

import java.io.File;
import java.nio.file.Files;
import java.util.List;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;
import org.junit.jupiter.api.Test;

/** Reproductions from the review of the ad engine; each fails today. */
class EngineReviewTest extends WithAdServer {

  /** A view whose first delivery waits until the test says go. */
  static final class HoldingView extends AdView {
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

  // A view released (from another thread) while its cached delivery from the
  // cache timer runs still gets the late text ad of the same request.
  @Test
  void releasedDuringTimerDeliveryStillGetsLateTextAd() throws Exception {
    Engine.Loc loc = Engine.loc("rvA");
    Engine.plantTextAd(loc, "cached");
    server.onAd(loc.adl, AdXml.text("fresh", "late text").reply().delayed(900));
    HoldingView v = new HoldingView("held");
    Ad_Logic.ad_logic_req_interface(Engine.request(server.adBase(), loc, 300), v);
    assertTrue(v.entered.await(5, TimeUnit.SECONDS), "cached delivery from the timer");
    Ad_Logic.ad_logic_release_resource(v);   // the app lets the view go
    v.go.countDown();
    Thread.sleep(2000);
    List<AdView.Delivery> ds = v.deliveries();
    assertEquals(1, ds.size(), "after release only the delivery already under way: " + Engine.describe(ds));
  }

  // One release, two requests of the view under way: the second still delivers.
  @Test
  void oneReleaseTwoRequests() throws Exception {
    Engine.Loc a = Engine.loc("rvB");
    Engine.Loc b = Engine.loc("rvC");
    server.onAd(a.adl, AdXml.text("a", "a").reply().delayed(500));
    server.onAd(b.adl, AdXml.text("b", "b").reply().delayed(700));
    AdView v = new AdView("two");
    Ad_Logic.ad_logic_req_interface(Engine.request(server.adBase(), a, 3000), v);
    Ad_Logic.ad_logic_req_interface(Engine.request(server.adBase(), b, 3000), v);
    Ad_Logic.ad_logic_release_resource(v);
    Thread.sleep(2000);
    List<AdView.Delivery> ds = v.deliveries();
    assertEquals(0, ds.size(), "released view heard: " + Engine.describe(ds));
  }

  // A cache refresh of the released view ends and spends the mark: the
  // display request under way is then delivered.
  @Test
  void cacheRefreshSpendsReleaseMark() throws Exception {
    Engine.Loc a = Engine.loc("rvD");
    Engine.Loc b = Engine.loc("rvE");
    server.onAd(a.adl, AdServer.Reply.status(500).delayed(200));
    server.onAd(b.adl, AdXml.text("b", "b").reply().delayed(900));
    AdView v = new AdView("refresh");
    ToviAdRequestData r = Engine.request(server.adBase(), a, 3000);
    r.intIsCache = 1;
    Ad_Logic.ad_logic_req_interface(Engine.request(server.adBase(), b, 3000), v);
    Ad_Logic.ad_logic_req_interface(r, v);
    Ad_Logic.ad_logic_release_resource(v);
    Thread.sleep(2000);
    List<AdView.Delivery> ds = v.deliveries();
    assertEquals(0, ds.size(), "released view heard: " + Engine.describe(ds));
  }

  // Location code "data.txt", media URL with extension ".bak": the media
  // file is the pending record's name.
  @Test
  void adlcodeDataTxtAndBakMedia() throws Exception {
    Engine.Loc loc = new Engine.Loc("pub-rvF", "data.txt");
    byte[] media = Engine.mediaBytes(3000, 7);
    String url = server.media("rvF.bak", media);
    server.onAd(loc.adl, AdXml.media(2, "m", url).reply());
    AdView v = new AdView("bak");
    Ad_Logic.ad_logic_req_interface(Engine.request(server.adBase(), loc, 3000), v);
    List<AdView.Delivery> ds = Engine.settle(v, 1, 500);
    assertEquals(1, ds.size(), Engine.describe(ds));
    assertEquals(0, ds.get(0).code);
    String path = ds.get(0).data.filePath;
    System.out.println("delivered filePath=" + path + " files=" + loc.files());
    File f = new File(path);
    assertTrue(f.isFile(), "delivered media file exists: " + loc.files());
    assertArrayEquals(media, Files.readAllBytes(f.toPath()));
  }

  // Location code "data", media URL ".txt": the media file is the record.
  @Test
  void adlcodeDataAndTxtMedia() throws Exception {
    Engine.Loc loc = new Engine.Loc("pub-rvG", "data");
    byte[] media = Engine.mediaBytes(3000, 8);
    String url = server.media("rvG.txt", media);
    server.onAd(loc.adl, AdXml.media(2, "m", url).reply());
    AdView v = new AdView("txt");
    Ad_Logic.ad_logic_req_interface(Engine.request(server.adBase(), loc, 3000), v);
    List<AdView.Delivery> ds = Engine.settle(v, 1, 500);
    assertEquals(1, ds.size(), Engine.describe(ds));
    String path = ds.get(0).data != null ? ds.get(0).data.filePath : null;
    System.out.println("delivered code=" + ds.get(0).code + " filePath=" + path + " files=" + loc.files());
    assertEquals(0, ds.get(0).code);
    assertArrayEquals(media, Files.readAllBytes(new File(path).toPath()));
  }
}
