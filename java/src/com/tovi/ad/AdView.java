package com.tovi.ad;

/**
 * A view that shows ads: the object the library delivers to. It keeps only its latest delivery
 * (and counts them), and hands every callback to its {@link Sink}, if one is set, through the
 * app's main-thread hand-off ({@link Ad_Utils#setMainThread}).
 *
 * <p>The library calls the three {@code ToviAd_ADIF_} methods on its own threads (usually a timer
 * thread). They record the call and return at once; a subclass that overrides them must return
 * quickly too, never throw, and not touch widgets there: a slow callback delays the deliveries of
 * other views. Set a sink instead: on Android, with a main-looper {@code Handler} as the hand-off,
 * the sink runs on the UI thread and may draw.
 */
public class AdView {
  /** What the app does with a view's callbacks; set with {@link #setSink}. */
  public interface Sink {
    /** An ad ({@code code} 0, {@code flag} 1 for a test-mode ad) or no ad ({@code code} -100). */
    void onDisplayStart(AdView view, ToviAdResponseData data, int code, int flag);

    /** Download progress of the ad's media. */
    default void onDownloadProgress(AdView view, int totalLen, int recvLen) {}

    /** The display-end report of this view has been sent (or given up). */
    default void onDisplayEndReportDone(AdView view) {}
  }

  /** One call of {@link #ToviAd_ADIF_DisplayStart}. */
  public static final class Delivery {
    public final ToviAdResponseData data;
    public final int code;
    public final int flag;
    /** The library's thread the call came on. */
    public final String threadName;

    Delivery(ToviAdResponseData data, int code, int flag, String threadName) {
      this.data = data;
      this.code = code;
      this.flag = flag;
      this.threadName = threadName;
    }
  }

  private final String name;
  private volatile Sink sink;
  private Delivery latest;
  private int deliveryCount;
  private int[] latestProgress;
  private int displayEndReportsDone;

  public AdView() {
    this("view");
  }

  public AdView(String name) {
    this.name = name;
  }

  public String name() {
    return name;
  }

  /** Sets what receives this view's callbacks from now on; null: nobody (the default). */
  public void setSink(Sink sink) {
    this.sink = sink;
  }

  /** Shows the ad ({@code code} 0) or handles the failure ({@code code} -100, no data). */
  public void ToviAd_ADIF_DisplayStart(
      final ToviAdResponseData data, final int code, final int flag) {
    synchronized (this) {
      latest = new Delivery(data, code, flag, Thread.currentThread().getName());
      deliveryCount++;
      notifyAll();
    }
    final Sink s = sink;
    if (s != null) {
      Ad_Utils.onMainThread(
          new Runnable() {
            @Override
            public void run() {
              s.onDisplayStart(AdView.this, data, code, flag);
            }
          });
    }
  }

  /** Download progress of the ad's media. */
  public void ToviAd_ADIF_DownloadCallback(final int totalLen, final int recvLen) {
    synchronized (this) {
      latestProgress = new int[] {totalLen, recvLen};
      notifyAll();
    }
    final Sink s = sink;
    if (s != null) {
      Ad_Utils.onMainThread(
          new Runnable() {
            @Override
            public void run() {
              s.onDownloadProgress(AdView.this, totalLen, recvLen);
            }
          });
    }
  }

  /** The display-end report has been sent. */
  public void ToviAd_ADIF_DisplayEndReportDone() {
    synchronized (this) {
      displayEndReportsDone++;
      notifyAll();
    }
    final Sink s = sink;
    if (s != null) {
      Ad_Utils.onMainThread(
          new Runnable() {
            @Override
            public void run() {
              s.onDisplayEndReportDone(AdView.this);
            }
          });
    }
  }

  /** The latest delivery, or null before the first. */
  public synchronized Delivery latest() {
    return latest;
  }

  /** How many deliveries this view has had. */
  public synchronized int deliveryCount() {
    return deliveryCount;
  }

  /** The latest download progress ({total, received}), or null. */
  public synchronized int[] latestProgress() {
    return latestProgress == null ? null : latestProgress.clone();
  }

  public synchronized int displayEndReportsDone() {
    return displayEndReportsDone;
  }

  /** Waits until at least {@code count} deliveries arrived or {@code timeoutMs} passed. */
  public synchronized boolean awaitDeliveries(int count, long timeoutMs)
      throws InterruptedException {
    long end = System.currentTimeMillis() + timeoutMs;
    while (deliveryCount < count) {
      long left = end - System.currentTimeMillis();
      if (left <= 0) {
        return false;
      }
      wait(left);
    }
    return true;
  }

  /** Waits until at least {@code count} display-end acknowledgements arrived. */
  public synchronized boolean awaitDisplayEndReportsDone(int count, long timeoutMs)
      throws InterruptedException {
    long end = System.currentTimeMillis() + timeoutMs;
    while (displayEndReportsDone < count) {
      long left = end - System.currentTimeMillis();
      if (left <= 0) {
        return false;
      }
      wait(left);
    }
    return true;
  }

  @Override
  public String toString() {
    return "AdView(" + name + ")";
  }
}
