package com.tovi.ad;

import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.ThreadFactory;

/**
 * The ad logic natives.
 *
 * <p>Every native here returns quickly: host names are looked up by the library's own resolver
 * and the cache is read off the calling thread. {@link #requestAd} still hands the request to a
 * worker thread of its own, so that the reading of the request's fields and the placing of the
 * request never run on an app's UI thread either.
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

  /**
   * Calls {@link #ad_logic_req_interface} on the worker thread; returns at once. Before the native
   * library is loaded ({@link Ad_Utils#loadNative}) the request cannot be placed: the view then
   * gets -100, as for any ad that cannot be shown, and one line on standard error says why.
   */
  public static void requestAd(final ToviAdRequestData requestData, final AdView view) {
    WORKER.execute(
        new Runnable() {
          @Override
          public void run() {
            try {
              ad_logic_req_interface(requestData, view);
            } catch (UnsatisfiedLinkError e) {
              System.err.println(
                  "toviad: requestAd before the library was loaded (Ad_Utils.loadNative): " + e);
              if (view != null) {
                view.ToviAd_ADIF_DisplayStart(null, -100, 0);
              }
            } catch (Throwable t) {
              // Nothing may escape into the worker; the failure is told, not swallowed.
              System.err.println("toviad: requestAd failed: " + t);
            }
          }
        });
  }
}
