package com.tovi.ad;

import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.ThreadFactory;

/**
 * The ad logic natives.
 *
 * <p>{@link #ad_logic_req_interface} resolves the ad server's host name on the thread that calls
 * it, which may take seconds on a mobile network. On Android it must therefore never be called
 * from the UI thread: use {@link #requestAd}, which hands the call to a worker thread. The other
 * natives return quickly and may be called from any thread.
 */
public final class Ad_Logic {
  private static final ExecutorService WORKER =
      Executors.newSingleThreadExecutor(
          new ThreadFactory() {
            @Override
            public Thread newThread(Runnable r) {
              Thread t = new Thread(r, "toviad-request");
              t.setDaemon(true);
              return t;
            }
          });

  private Ad_Logic() {}

  /** Starts an ad request for {@code view}; the answer arrives on the view later. */
  public static native void ad_logic_req_interface(Object requestData, Object view);

  /** Reports the end of a display. */
  public static native void ad_logic_display_end(
      String exposureUrlE, String second, String reportUrls, Object view);

  /** Reports the start of a display. */
  public static native void ad_logic_display_start(
      String exposureUrlS, String reportUrls, Object view);

  /** Reports a click. */
  public static native void ad_logic_display_click(String clickUrl, String reportUrls, Object view);

  /** Ends the ad logic: open requests are cancelled and native state is freed. */
  public static native void ad_logic_uninit();

  /** Tells the library that {@code view} is gone; deliveries under way for it are dropped. */
  public static native void ad_logic_release_resource(Object view);

  /** Calls {@link #ad_logic_req_interface} on the worker thread; returns at once. */
  public static void requestAd(final ToviAdRequestData requestData, final AdView view) {
    WORKER.execute(
        new Runnable() {
          @Override
          public void run() {
            try {
              ad_logic_req_interface(requestData, view);
            } catch (Throwable t) {
              // Nothing may escape into the worker.
            }
          }
        });
  }
}
