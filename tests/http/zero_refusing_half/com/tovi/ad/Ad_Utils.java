package com.tovi.ad;

import java.util.Timer;
import java.util.TimerTask;

/**
 * Stands in for the reference Ad_Utils (it comes first on the class path) with one difference: its
 * CreateTimer hands ms to java.util.Timer as it is, which refuses a period of 0 by throwing.
 */
public final class Ad_Utils {
  private static volatile boolean wifi = true;

  private Ad_Utils() {}

  public static native void ad_utils_timer_handler(int id);

  public static native void ad_utils_jnitest();

  public static Throwable loadNative() {
    try {
      System.load(System.getProperty("toviad.lib"));
      return null;
    } catch (Throwable t) {
      return t;
    }
  }

  public static Timer CreateTimer(final int id, int ms, Object task) {
    Timer timer = new Timer("toviad-timer-" + id, true);
    try {
      timer.schedule(
          new TimerTask() {
            @Override
            public void run() {
              ad_utils_timer_handler(id);
            }
          },
          ms,
          ms);
    } catch (RuntimeException e) {
      timer.cancel();
      throw e;
    }
    return timer;
  }

  public static boolean OnWiFiNetwork() {
    return wifi;
  }

  public static void setWiFi(boolean onWiFi) {
    wifi = onWiFi;
  }

  public static void setFailCreateTimer(boolean fail) {}
}
