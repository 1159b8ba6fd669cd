package com.tovi.ad;

import java.util.Timer;
import java.util.TimerTask;

/**
 * A Java half written by someone else, with only the members the library relies on. Its
 * CreateTimer hands ms to java.util.Timer as it is, which refuses a period of 0 by throwing.
 */
public class Ad_Utils {
  public static native void ad_utils_timer_handler(int id);

  public static native void ad_utils_jnitest();

  public static Timer CreateTimer(final int id, int ms, Object task) {
    Timer timer = new Timer(true);
    timer.schedule(
        new TimerTask() {
          @Override
          public void run() {
            ad_utils_timer_handler(id);
          }
        },
        ms,
        ms);
    return timer;
  }

  public static boolean OnWiFiNetwork() {
    return false;
  }
}
