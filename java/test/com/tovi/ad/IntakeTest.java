package com.tovi.ad;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertSame;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.lang.reflect.Field;
import java.nio.charset.StandardCharsets;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;

/**
 * The shipped library's request intake and event natives, with a recording test double in place of
 * the ad engine (run with the recorder preloaded; see tests/jvm/CMakeLists.txt).
 */
class IntakeTest {
  /** The text fields with their argument position in the ad request. */
  private static final Object[][] TEXT_FIELDS = {
    {"strToviCode", 2}, {"strToviUrl", 1}, {"strAdlCode", 3}, {"strVersion", 4},
    {"strUseId", 7}, {"strPhoneNumber", 8}, {"strPhoneImei", 9}, {"strPhoneImsi", 10},
    {"strResponeFormat", 11}, {"strLocationLongitude", 12}, {"strLocationLatitude", 13},
    {"strContentProvider", 19}, {"strPlayPoint", 20},
  };

  private static final Object[][] INT_FIELDS = {
    {"intWidth", 5}, {"intHeight", 6}, {"intTestMode", 14}, {"intNetMode", 15},
    {"intAdType", 16}, {"intIsCache", 17}, {"intTimeOut", 18},
  };

  @BeforeAll
  static void load() {
    IntakeRecorder.ensureLoaded();
  }

  @BeforeEach
  void reset() {
    IntakeRecorder.reset();
  }

  private static void set(ToviAdRequestData d, String field, Object value) throws Exception {
    Field f = ToviAdRequestData.class.getField(field);
    f.set(d, value);
  }

  @Test
  void everyFieldReachesItsArgumentPosition() throws Exception {
    ToviAdRequestData d = new ToviAdRequestData();
    for (Object[] f : TEXT_FIELDS) {
      set(d, (String) f[0], "arg" + f[1]);
    }
    for (Object[] f : INT_FIELDS) {
      set(d, (String) f[0], 1000 + (Integer) f[1]);
    }
    RecordingView view = new RecordingView("intake");
    Ad_Logic.ad_logic_req_interface(d, view);

    assertEquals(1, IntakeRecorder.calls(false));
    for (Object[] f : TEXT_FIELDS) {
      assertEquals("arg" + f[1], IntakeRecorder.text(false, (Integer) f[1]), (String) f[0]);
    }
    for (Object[] f : INT_FIELDS) {
      assertEquals(1000 + (Integer) f[1], IntakeRecorder.number(false, (Integer) f[1]),
          (String) f[0]);
    }
    assertTrue(IntakeRecorder.viewWasGlobal(false), "the view arrives as a global reference");
    assertSame(view, IntakeRecorder.view(false));
  }

  @Test
  void textFieldsArriveAsUtf8AndEmptyAsNull() throws Exception {
    String[][] cases = {
      // value, expected (null: arrives as null)
      {null, null},
      {"", null},
      {"plain", "plain"},
      {"Grüße ✓ 广告", "Grüße ✓ 广告"},
      {"𝄞", "𝄞"},
    };
    for (String[] c : cases) {
      IntakeRecorder.reset();
      ToviAdRequestData d = new ToviAdRequestData();
      for (Object[] f : TEXT_FIELDS) {
        set(d, (String) f[0], c[0]);
      }
      d.strToviUrl = "http://127.0.0.1:9/ad";
      Ad_Logic.ad_logic_req_interface(d, null);
      assertEquals(1, IntakeRecorder.calls(false));
      for (Object[] f : TEXT_FIELDS) {
        int arg = (Integer) f[1];
        if (arg == 1) {
          continue;
        }
        byte[] expected = c[1] == null ? null : c[1].getBytes(StandardCharsets.UTF_8);
        assertArrayEquals(expected, IntakeRecorder.textBytes(false, arg),
            f[0] + " with " + c[0]);
      }
      assertNull(IntakeRecorder.view(false), "a null view stays null");
    }
  }

  @Test
  void aRequestFromTheWorkerThreadArrivesToo() throws Exception {
    ToviAdRequestData d = new ToviAdRequestData();
    d.strToviCode = "worker";
    d.strToviUrl = "http://127.0.0.1:9/ad";
    Ad_Logic.requestAd(d, new RecordingView("worker"));
    assertTrue(Waits.eventually(() -> IntakeRecorder.calls(false) == 1, 5_000));
    assertEquals("worker", IntakeRecorder.text(false, 2));
  }

  @Test
  void aRequestBeforeTheLoadIsToldNotLost() throws Exception {
    // A JVM of its own, in which nothing loads the library.
    try (ChildJvm child =
        new ChildJvm(UnloadedRequestChild.class, java.util.Collections.emptyMap())) {
      assertTrue(child.awaitLine("DONE", 20_000), String.valueOf(child.lines));
      assertEquals("DELIVERY code=-100", child.line("DELIVERY"), String.valueOf(child.lines));
      assertTrue(child.line("toviad: requestAd before the library was loaded") != null,
          String.valueOf(child.lines));
    }
  }

  @Test
  void eventsHandTheirStringsAndTheView() {
    RecordingView view = new RecordingView("events");
    Ad_Logic.ad_logic_display_start("http://127.0.0.1/s?é", "", view);
    assertEquals(1, IntakeRecorder.number(true, 0));
    assertEquals("http://127.0.0.1/s?é", IntakeRecorder.text(true, 1));
    assertNull(IntakeRecorder.text(true, 3), "an empty string arrives as null");

    Ad_Logic.ad_logic_display_click(null, "r1|r2", null);
    assertEquals(2, IntakeRecorder.number(true, 0));
    assertNull(IntakeRecorder.text(true, 1));
    assertEquals("r1|r2", IntakeRecorder.text(true, 3));
    assertNull(IntakeRecorder.view(true));

    Ad_Logic.ad_logic_display_end("http://127.0.0.1/e", "15", "报告", view);
    assertEquals(3, IntakeRecorder.number(true, 0));
    assertEquals("http://127.0.0.1/e", IntakeRecorder.text(true, 1));
    assertEquals("15", IntakeRecorder.text(true, 2));
    assertEquals("报告", IntakeRecorder.text(true, 3));
    assertTrue(IntakeRecorder.viewWasGlobal(true), "display end keeps the view past the call");
    assertSame(view, IntakeRecorder.view(true));
  }
}
