package com.tovi.ad;

import java.nio.charset.StandardCharsets;

/**
 * What the shipped library's intake and event natives handed to the ad engine, as recorded by the
 * preloaded test double (tests/jvm/intake_recorder.cpp). Argument positions are 1-based.
 */
final class IntakeRecorder {
  private static boolean loaded;

  private IntakeRecorder() {}

  static synchronized void ensureLoaded() {
    if (loaded) {
      return;
    }
    TestDriver.ensureLoaded();
    // Already in the process (preloaded); loading it binds its natives.
    System.load(System.getProperty("toviad.recorder"));
    if (!bind(System.getProperty("toviad.lib"))) {
      throw new AssertionError("the recorder did not find the library's functions");
    }
    loaded = true;
  }

  /** The argument as text, or null when the engine received a null string. */
  static String text(boolean event, int arg) {
    byte[] b = textBytes(event, arg);
    return b == null ? null : new String(b, StandardCharsets.UTF_8);
  }

  static byte[] textBytes(boolean event, int arg) {
    return text0(event, arg);
  }

  private static native boolean bind(String libPath);

  static native int calls(boolean event);

  private static native byte[] text0(boolean event, int arg);

  static native int number(boolean event, int arg);

  static native Object view(boolean event);

  static native boolean viewWasGlobal(boolean event);

  static native void reset();
}
