package com.tovi.ad;

import static org.junit.jupiter.api.Assertions.assertDoesNotThrow;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.File;
import java.io.FileOutputStream;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.util.Collections;
import java.util.List;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;

/**
 * The JNI contract of the shipped library in a real JVM (run under -Xcheck:jni by the wrapper,
 * which fails the run on any CheckJNI complaint), driving the reference Java half.
 */
class ContractTest {
  private static final int TIMERS = 50;

  @BeforeAll
  static void load() {
    TestDriver.ensureLoaded();
  }

  @BeforeEach
  void freshTimers() {
    for (int id = 1; id <= TIMERS; id++) {
      TestDriver.deleteTimer(id);
    }
    TestDriver.resetTicks();
    Ad_Utils.setFailCreateTimer(false);
    Ad_Utils.setWiFi(true);
  }

  @AfterEach
  void stopTimers() {
    freshTimers();
  }

  private static String cacheRoot() {
    String root = System.getenv("TOVIAD_CACHE_ROOT");
    return root.endsWith("/") ? root.substring(0, root.length() - 1) : root;
  }

  @Test
  void loadAskedTheCacheCheckOnceWithTheCacheRoot() {
    assertEquals(Collections.singletonList(cacheRoot()), Ad_FileSys.cacheChecks());
    assertEquals(cacheRoot(), new String(TestDriver.sysDrive(), StandardCharsets.UTF_8));
    assertTrue(new File(cacheRoot()).isDirectory(), "the reference check creates the root");
    assertTrue(TestDriver.hasGlobalBlock());
  }

  @Test
  void nativesOfAdUtilsAreBound() {
    assertDoesNotThrow(Ad_Utils::ad_utils_jnitest);
    assertDoesNotThrow(() -> Ad_Utils.ad_utils_timer_handler(0));
  }

  @Test
  void logLevelIsSetFromJava() {
    // Bound at load: an unbound native would throw UnsatisfiedLinkError.
    assertDoesNotThrow(() -> Ad_Log.setLevel(Ad_Log.DEBUG));
    assertDoesNotThrow(() -> Ad_Log.setLevel(Ad_Log.WARN));
  }

  @Test
  void fiftyTimersTickOnTheirJavaTimerThreadsAndAFiftyFirstGetsZero() throws Exception {
    for (int i = 1; i <= TIMERS; i++) {
      assertEquals(i, TestDriver.createTimer(20), "ids are handed out lowest first");
    }
    assertEquals(0, TestDriver.createTimer(20), "all fifty are taken");
    assertTrue(
        Waits.eventually(
            () -> {
              for (int id = 1; id <= TIMERS; id++) {
                if (TestDriver.tickCount(id) < 2) {
                  return false;
                }
              }
              return true;
            },
            10_000),
        "every timer ticks, and keeps ticking");
    String here = Thread.currentThread().getName();
    for (int id = 1; id <= TIMERS; id++) {
      String thread = TestDriver.tickThreads.get(id);
      assertEquals("toviad-timer-" + id, thread, "tick of timer " + id);
      assertNotEquals(here, thread);
    }
    for (int id = 1; id <= TIMERS; id++) {
      TestDriver.deleteTimer(id);
    }
    assertTrue(Waits.eventually(() -> Waits.threadsNamed("toviad-timer-") == 0, 5_000),
        "deleted timers stop their Java timers");
    int[] seen = new int[TIMERS + 1];
    for (int id = 1; id <= TIMERS; id++) {
      seen[id] = TestDriver.tickCount(id);
    }
    Thread.sleep(60);
    for (int id = 1; id <= TIMERS; id++) {
      assertEquals(seen[id], TestDriver.tickCount(id), "no tick after deletion of " + id);
    }
    assertEquals(1, TestDriver.createTimer(100_000), "the table is free again");
  }

  @Test
  void aTimerTheJavaSideCannotMakeGivesMinusOneAndKeepsNoEntry() {
    Ad_Utils.setFailCreateTimer(true);
    assertEquals(-1, TestDriver.createTimer(10));
    Ad_Utils.setFailCreateTimer(false);
    assertEquals(1, TestDriver.createTimer(100_000));
  }

  private static ToviAdRequestData request(String text) {
    ToviAdRequestData d = new ToviAdRequestData();
    d.strToviCode = text;
    // A loopback base URL on a closed port: whatever the ad request makes of it, no traffic
    // leaves the machine.
    d.strToviUrl = "http://127.0.0.1:9/ad";
    d.strAdlCode = text;
    d.strVersion = "1.0";
    d.strUseId = "";
    d.strPhoneNumber = text;
    d.strLocationLongitude = "120.1";
    d.intWidth = 320;
    d.intHeight = 50;
    d.intTimeOut = 3000;
    d.strPlayPoint = text;
    return d;
  }

  @Test
  void requestIntakeTakesRealRequestData() {
    RecordingView view = new RecordingView("intake");
    for (String text : new String[] {null, "", "ascii", "Grüße ✓ 𝄞 广告"}) {
      assertDoesNotThrow(() -> Ad_Logic.ad_logic_req_interface(request(text), view));
    }
    assertDoesNotThrow(() -> Ad_Logic.ad_logic_req_interface(request("x"), null));
    assertDoesNotThrow(() -> Ad_Logic.ad_logic_req_interface(null, view));
  }

  @Test
  void eventsAndReleaseTakeAnyStrings() {
    RecordingView view = new RecordingView("events");
    String[] texts = {null, "", "http://127.0.0.1/x?é=1", "报告"};
    for (String a : texts) {
      for (String b : texts) {
        assertDoesNotThrow(() -> Ad_Logic.ad_logic_display_start(a, b, view));
        assertDoesNotThrow(() -> Ad_Logic.ad_logic_display_click(a, b, view));
        assertDoesNotThrow(() -> Ad_Logic.ad_logic_display_end(a, "10", b, view));
      }
    }
    assertDoesNotThrow(() -> Ad_Logic.ad_logic_display_end("u", null, null, null));
    assertDoesNotThrow(() -> Ad_Logic.ad_logic_release_resource(view));
    assertDoesNotThrow(() -> Ad_Logic.ad_logic_release_resource(null));
  }

  @Test
  void storageNameOperationsReachAdFileSysDecodedAsUtf8() throws IOException {
    String dir = cacheRoot() + "/pub-Grüße/广告";
    String file = dir + "/data.txt";
    String bak = file + ".bak";
    Ad_FileSys.recordCalls(64);
    assertEquals(1, TestDriver.createDir(TestDriver.utf8(dir)));
    assertTrue(new File(dir).isDirectory());
    try (FileOutputStream out = new FileOutputStream(file)) {
      out.write(new byte[] {1, 2, 3});
    }
    assertEquals(1, TestDriver.isFileExist(TestDriver.utf8(file)));
    assertEquals(1, TestDriver.renameFile(TestDriver.utf8(file), TestDriver.utf8(bak)));
    assertTrue(new File(bak).isFile());
    assertFalse(new File(file).exists());
    assertEquals(0, TestDriver.isFileExist(TestDriver.utf8(file)));
    assertEquals(1, TestDriver.deleteFile(TestDriver.utf8(bak)));
    assertEquals(1, TestDriver.deleteDir(TestDriver.utf8(cacheRoot() + "/pub-Grüße")));
    assertFalse(new File(dir).exists());
    List<String> calls = Ad_FileSys.calls();
    assertEquals("create_dir " + dir, calls.get(0));
    assertEquals("rename_file " + file + " " + bak, calls.get(2));
    assertEquals(6, calls.size());

    // Null paths never reach the Java side.
    Ad_FileSys.clearCalls();
    assertEquals(0, TestDriver.isFileExist(null));
    assertEquals(0, TestDriver.renameFile(TestDriver.utf8(bak), null));
    assertEquals(0, TestDriver.deleteFile(null));
    assertEquals(Collections.emptyList(), Ad_FileSys.calls());
    Ad_FileSys.recordCalls(0);
  }

  @Test
  void wifiStateFollowsTheSwitch() {
    Ad_Utils.setWiFi(false);
    assertEquals(0, TestDriver.onWifi());
    Ad_Utils.setWiFi(true);
    assertEquals(1, TestDriver.onWifi());
  }
}
