package com.tovi.ad;

/**
 * A JVM in which the library was never loaded asks for an ad through {@link Ad_Logic#requestAd}:
 * prints what the view received, then DONE.
 */
public final class UnloadedRequestChild {
  private UnloadedRequestChild() {}

  public static void main(String[] args) throws InterruptedException {
    ToviAdRequestData d = new ToviAdRequestData();
    d.strToviCode = "pub";
    d.strAdlCode = "unloaded";
    RecordingView view = new RecordingView("unloaded");
    Ad_Logic.requestAd(d, view);
    if (view.awaitDeliveries(1, 5_000)) {
      System.out.println("DELIVERY code=" + view.deliveries().get(0).code);
    }
    System.out.println("DONE");
  }
}
