package com.tovi.ad;

import java.util.ArrayList;
import java.util.List;

/**
 * A view that shows ads. This reference view records what the library tells it, so that tests and
 * the demo can wait for deliveries and inspect them; a real view draws the ad instead. Its
 * callbacks come on the library's threads (usually a timer thread) and never throw. On Android a
 * real view must not touch its widgets there: it hands the work to the UI thread (for example
 * with {@code View.post}) and returns at once.
 */
public class AdView {
  /** One call of {@link #ToviAd_ADIF_DisplayStart}. */
  public static final class Delivery {
    public final ToviAdResponseData data;
    public final int code;
    public final int flag;
    public final String threadName;

    Delivery(ToviAdResponseData data, int code, int flag, String threadName) {
      this.data = data;
      this.code = code;
      this.flag = flag;
      this.threadName = threadName;
    }
  }

  private final String name;
  private final List<Delivery> deliveries = new ArrayList<Delivery>();
  private final List<int[]> progress = new ArrayList<int[]>();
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

  /** Shows the ad ({@code code} 0) or handles the failure ({@code code} -100, no data). */
  public void ToviAd_ADIF_DisplayStart(ToviAdResponseData data, int code, int flag) {
    synchronized (this) {
      deliveries.add(new Delivery(data, code, flag, Thread.currentThread().getName()));
      notifyAll();
    }
  }

  /** Download progress of the ad's media. */
  public void ToviAd_ADIF_DownloadCallback(int totalLen, int recvLen) {
    synchronized (this) {
      progress.add(new int[] {totalLen, recvLen});
      notifyAll();
    }
  }

  /** The display-end report has been sent. */
  public void ToviAd_ADIF_DisplayEndReportDone() {
    synchronized (this) {
      displayEndReportsDone++;
      notifyAll();
    }
  }

  public synchronized List<Delivery> deliveries() {
    return new ArrayList<Delivery>(deliveries);
  }

  public synchronized List<int[]> progress() {
    return new ArrayList<int[]>(progress);
  }

  public synchronized int displayEndReportsDone() {
    return displayEndReportsDone;
  }

  /** Waits until at least {@code count} deliveries arrived or {@code timeoutMs} passed. */
  public synchronized boolean awaitDeliveries(int count, long timeoutMs) throws InterruptedException {
    long end = System.currentTimeMillis() + timeoutMs;
    while (deliveries.size() < count) {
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
