package com.tovi.ad;

import java.util.Timer;
import java.util.concurrent.Executor;

/**
 * Timers and network state for the native library, and its loading.
 *
 * <p>Every native timer is backed by a {@link Timer} that {@link #CreateTimer} takes from the pool
 * of timer threads ({@link Ad_Timer}): a thread of its own while it lives, handed to the next timer
 * when it is cancelled. Each tick calls {@link #ad_utils_timer_handler(int)} on that timer's thread.
 * Nothing here lets an exception escape into native code or out of a tick.
 *
 * <p>Three things an app wires up, best right after loading: where the cache lives ({@link
 * #setCacheRoot}, or {@link #loadNative(String)}), how to tell whether the active network is Wi-Fi
 * ({@link #setNetworkState}), and which thread a view's {@link AdView.Sink} runs on ({@link
 * #setMainThread}). Without them the desktop defaults hold: the cache under the folder named by
 * the environment variable {@code TOVIAD_CACHE_ROOT} or else {@code /sdcard/ToviAD}, the Wi-Fi
 * switch of {@link #setWiFi(boolean)} (on), and sinks run on the library's thread.
 */
public final class Ad_Utils {
  /** Interval used when the library asks for a timer of 0 (or fewer) milliseconds. */
  public static final int MIN_PERIOD_MS = 10;

  /** Number of native timers. */
  private static final int TIMER_COUNT = 50;

  /** Answers the library's question whether the active network is Wi-Fi. */
  public interface NetworkState {
    /** True while the active network is Wi-Fi; called on the library's threads, must be quick. */
    boolean onWiFi();
  }

  private static final Executor DIRECT =
      new Executor() {
        @Override
        public void execute(Runnable r) {
          r.run();
        }
      };

  private static volatile boolean wifi = true;
  private static volatile boolean failCreateTimer = false;
  private static volatile NetworkState networkState = null;
  private static volatile Executor mainThread = DIRECT;
  private static volatile String loadCacheRoot = null;

  private Ad_Utils() {}

  /** Dispatches one tick of the native timer {@code id}. */
  public static native void ad_utils_timer_handler(int id);

  /** Does nothing; a call that returns shows that the natives are bound. */
  public static native void ad_utils_jnitest();

  /**
   * Makes {@code root} the folder of the ad cache from now on (null or empty: back to the
   * default), and checks that files can be created, written and renamed there: when they cannot,
   * the library logs one error line naming the folder and the cause, and shows text ads without
   * keeping them. On Android pass the app's own external files folder, {@code
   * context.getExternalFilesDir(null).getPath()}, which needs no permission. The check makes a
   * small file there and removes it, on the calling thread; requests under way keep the folder
   * they started with.
   */
  public static native void setCacheRoot(String root);

  /** The native library's version, "major.minor.patch". */
  public static native String version();

  /**
   * Loads the native library with {@code cacheRoot} as the folder of the ad cache (see {@link
   * #setCacheRoot}); the load checks that folder instead of the default.
   *
   * @return null on success, else the error that the load raised
   */
  public static Throwable loadNative(String cacheRoot) {
    loadCacheRoot = cacheRoot;
    return loadNative();
  }

  /** The folder given to {@link #loadNative(String)}; asked for by the library at load. */
  static String loadCacheRoot() {
    return loadCacheRoot;
  }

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

  /**
   * True while the active network is Wi-Fi: the app's {@link NetworkState} when set, else the
   * desktop switch. A network state that throws counts as Wi-Fi.
   */
  public static boolean OnWiFiNetwork() {
    NetworkState s = networkState;
    if (s == null) {
      return wifi;
    }
    try {
      return s.onWiFi();
    } catch (Throwable t) {
      return true;
    }
  }

  /** Sets what answers {@link #OnWiFiNetwork()}; null: back to the desktop switch. */
  public static void setNetworkState(NetworkState state) {
    networkState = state;
  }

  /**
   * Sets where views hand their sinks' calls ({@link AdView.Sink}); on Android {@code new
   * Handler(Looper.getMainLooper())::post}. Null: back to running them on the library's thread.
   */
  public static void setMainThread(Executor executor) {
    mainThread = executor != null ? executor : DIRECT;
  }

  /** Runs {@code r} through the main-thread hand-off; nothing it throws escapes. */
  static void onMainThread(final Runnable r) {
    try {
      mainThread.execute(
          new Runnable() {
            @Override
            public void run() {
              try {
                r.run();
              } catch (Throwable t) {
                // A sink must not end the thread it runs on.
              }
            }
          });
    } catch (Throwable t) {
      // A hand-off that refuses the work (a looper that quit) drops it.
    }
  }

  /**
   * The media of a test-mode ad: the library fabricates test ads (flag 1) whose {@code filePath} is
   * a bare file name such as {@code testad8.gif}; the files ship with the Java half, and a view
   * opens them here. Null for a name that is not one of them. The caller closes the stream.
   */
  public static java.io.InputStream openTestMedia(String fileName) {
    if (fileName == null || !fileName.matches("testad[0-9]+\\.[a-z0-9]+")) {
      return null;
    }
    return Ad_Utils.class.getResourceAsStream("testmode/" + fileName);
  }

  /** Sets what {@link #OnWiFiNetwork()} answers without a network state (desktop hosts). */
  public static void setWiFi(boolean onWiFi) {
    wifi = onWiFi;
  }

  /** Makes {@link #CreateTimer} fail (return null) while set; for tests of the failure path. */
  public static void setFailCreateTimer(boolean fail) {
    failCreateTimer = fail;
  }
}
