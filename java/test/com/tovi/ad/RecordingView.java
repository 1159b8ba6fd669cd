package com.tovi.ad;

import java.util.ArrayList;
import java.util.List;

/**
 * A view whose sink keeps every delivery and progress call, in order, so that the suites can look
 * at all of them (the view itself keeps only its latest). Deliveries are counted and awaited here,
 * after the sink has kept them.
 */
class RecordingView extends AdView {
  private final List<Delivery> deliveries = new ArrayList<>();
  private final List<int[]> progress = new ArrayList<>();

  RecordingView(String name) {
    super(name);
    setSink(new Sink() {
      @Override
      public void onDisplayStart(AdView view, ToviAdResponseData data, int code, int flag) {
        synchronized (RecordingView.this) {
          deliveries.add(new Delivery(data, code, flag, Thread.currentThread().getName()));
          RecordingView.this.notifyAll();
        }
      }

      @Override
      public void onDownloadProgress(AdView view, int totalLen, int recvLen) {
        synchronized (RecordingView.this) {
          progress.add(new int[] {totalLen, recvLen});
        }
      }
    });
  }

  synchronized List<Delivery> deliveries() {
    return new ArrayList<>(deliveries);
  }

  synchronized List<int[]> progress() {
    return new ArrayList<>(progress);
  }

  @Override
  public synchronized boolean awaitDeliveries(int count, long timeoutMs)
      throws InterruptedException {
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
}
