package com.tovi.ad;

import java.nio.charset.StandardCharsets;
import java.util.Map;
import java.util.concurrent.ConcurrentHashMap;
import java.util.concurrent.atomic.AtomicInteger;

/**
 * Native services of the loaded libtoviad-jni.so, reached through the test driver library
 * (tests/jvm), and the record of the driver's timer ticks.
 */
final class TestDriver {
  private static boolean loaded;

  /** Per timer id: ticks seen, and the name of the thread of the first tick. */
  static final Map<Integer, AtomicInteger> ticks = new ConcurrentHashMap<>();
  static final Map<Integer, String> tickThreads = new ConcurrentHashMap<>();

  private TestDriver() {}

  /** Loads the library (as an app would) and then the driver; fails the caller on error. */
  static synchronized void ensureLoaded() {
    if (loaded) {
      return;
    }
    Throwable t = Ad_Utils.loadNative();
    if (t != null) {
      throw new AssertionError("the library did not load", t);
    }
    System.load(System.getProperty("toviad.driver"));
    if (!bind(System.getProperty("toviad.lib"))) {
      throw new AssertionError("the driver did not find the library's services");
    }
    loaded = true;
  }

  static byte[] utf8(String s) {
    return s.getBytes(StandardCharsets.UTF_8);
  }

  static void resetTicks() {
    ticks.clear();
    tickThreads.clear();
  }

  static int tickCount(int id) {
    AtomicInteger n = ticks.get(id);
    return n == null ? 0 : n.get();
  }

  /** Called by the driver's timer callback on the Java timer's thread. */
  static void onTick(int id) {
    tickThreads.putIfAbsent(id, Thread.currentThread().getName());
    ticks.computeIfAbsent(id, k -> new AtomicInteger()).incrementAndGet();
  }

  static native boolean bind(String libPath);

  static native int createTimer(int ms);

  static native void deleteTimer(int id);

  static native boolean hasGlobalBlock();

  /** The library's exported failure delivery (AD_Response_Ui_error) to {@code view}. */
  static native void deliverError(Object view, int code);

  /** The library's released-view entry of {@code view} (ADGetUsedReleaseView), or -1. */
  static native int releasedEntryOf(Object view);

  /** Calls the library's JNI_OnLoad once more; returns its result. */
  static native int loadAgain();

  static native int isFileExist(byte[] path);

  static native int createDir(byte[] path);

  static native int deleteFile(byte[] path);

  static native int deleteDir(byte[] path);

  static native int renameFile(byte[] from, byte[] to);

  static native int onWifi();

  static native byte[] sysDrive();

  /** Sends standard error (the library's log) to the file at {@code path}, appended. */
  static native boolean captureStderr(String path);

  /** Gives standard error back. */
  static native void releaseStderr();
}
