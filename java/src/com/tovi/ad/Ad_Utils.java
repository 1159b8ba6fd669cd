package com.tovi.ad;

import java.util.Timer;

/**
 * Timers and network state for the native library, and its loading.
 *
 * <p>Every native timer is backed by a {@link Timer} that {@link #CreateTimer} takes from the pool
 * of timer threads ({@link Ad_Timer}): a thread of its own while it lives, handed to the next timer
 * when it is cancelled. Each tick calls {@link #ad_utils_timer_handler(int)} on that timer's thread.
 * Nothing here lets an exception escape into native code or out of a tick.
 *
 * <p>On Android, {@link #OnWiFiNetwork()} should ask the {@code ConnectivityManager}; this desktop
 * reference answers with a switch that tests and the demo set with {@link #setWiFi(boolean)}.
 */
public final class Ad_Utils {
  /** Interval used when the library asks for a timer of 0 (or fewer) milliseconds. */
  public static final int MIN_PERIOD_MS = 10;

  /** Number of native timers. */
  private static final int TIMER_COUNT = 50;

  private static volatile boolean wifi = true;
  private static volatile boolean failCreateTimer = false;

  private Ad_Utils() {}

  /** Dispatches one tick of the native timer {@code id}. */
  public static native void ad_utils_timer_handler(int id);

  /** Does nothing; a call that returns shows that the natives are bound. */
  public static native void ad_utils_jnitest();

  /**
   * Loads the native library: the file named by the system property {@code toviad.lib} when it is
   * set (desktop use), else {@code libtoviad-jni.so} from the library path (Android).
   *
   * @return null on success, else the error that the load raised
   */
  public static Throwable loadNative() {
    try {
      String path = System.getProperty("toviad.lib");
      if (path != null && !path.isEmpty()) {
        System.load(path);
      } else {
        System.loadLibrary("toviad-jni");
      }
      return null;
    } catch (Throwable t) {
      return t;
    }
  }

  /**
   * Makes and starts the Java timer of native timer {@code id}: first tick after {@code ms}
   * milliseconds, then every {@code ms} ({@link #MIN_PERIOD_MS} when {@code ms} is 0 or less).
   * Every tick passes {@code id} back as it was given.
   *
   * @param task the native side's task object (an {@link Ad_Timer}); kept only for reference
   * @return the started timer, or null when none could be made
   */
  public static Timer CreateTimer(final int id, int ms, Object task) {
    if (failCreateTimer) {
      return null;
    }
    try {
      final long delay = ms > 0 ? ms : 0;
      final long period = ms > 0 ? ms : MIN_PERIOD_MS;
      // From the pool of timer threads (Ad_Timer): the thread of a cancelled timer serves the
      // next one, so that a delivery starts no thread.
      Timer timer =
          Ad_Timer.start(
              "toviad-timer-" + timerNumber(id),
              delay,
              period,
              new Runnable() {
                @Override
                public void run() {
                  ad_utils_timer_handler(id);
                }
              });
      return timer;
    } catch (Throwable t) {
      return null;
    }
  }

  /**
   * The native timer (1 to 50) that a timer id names, for thread names only: the id carries the
   * native timer's number and which creation of it the timer is for, and is handed back unchanged.
   */
  static int timerNumber(int id) {
    return id > 0 ? (id - 1) % TIMER_COUNT + 1 : id;
  }

  /** True while the active network is Wi-Fi. */
  public static boolean OnWiFiNetwork() {
    return wifi;
  }

  /** Sets what {@link #OnWiFiNetwork()} answers (desktop hosts only). */
  public static void setWiFi(boolean onWiFi) {
    wifi = onWiFi;
  }

  /** Makes {@link #CreateTimer} fail (return null) while set; for tests of the failure path. */
  public static void setFailCreateTimer(boolean fail) {
    failCreateTimer = fail;
  }
}
