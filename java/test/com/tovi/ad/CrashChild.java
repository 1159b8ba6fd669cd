package com.tovi.ad;

/**
 * A separate JVM for the crash test: it loads the library with the cache root its parent gave it
 * (TOVIAD_CACHE_ROOT) and asks for ads of one location, printing each delivery on one line.
 *
 * <p>usage: CrashChild install|show base pub adl timeoutMs
 *
 * <ul>
 *   <li>install: on Wi-Fi, one request, its delivery printed, then a second request; then it
 *       waits to be killed;
 *   <li>show: off Wi-Fi, one request, its delivery printed, exit.
 * </ul>
 */
public final class CrashChild {
  private CrashChild() {}

  private static void print(RecordingView v, int index) {
    AdView.Delivery d = v.deliveries().get(index);
    System.out.println("DELIVERY code=" + d.code
        + " name=" + (d.data == null ? "" : d.data.name)
        + " filePath=" + (d.data == null || d.data.filePath == null ? "" : d.data.filePath));
    System.out.flush();
  }

  public static void main(String[] args) throws Exception {
    Throwable t = Ad_Utils.loadNative();
    if (t != null) {
      System.out.println("LOAD FAILED " + t);
      System.exit(2);
    }
    String mode = args[0];
    ToviAdRequestData d = new ToviAdRequestData();
    d.strToviUrl = args[1];
    d.strToviCode = args[2];
    d.strAdlCode = args[3];
    d.intTimeOut = Integer.parseInt(args[4]);
    Ad_Utils.setWiFi(mode.equals("install"));
    RecordingView first = new RecordingView("first");
    Ad_Logic.ad_logic_req_interface(d, first);
    if (!first.awaitDeliveries(1, 10_000)) {
      System.out.println("NO DELIVERY");
      System.exit(3);
    }
    print(first, 0);
    if (mode.equals("show")) {
      System.exit(0);
    }
    RecordingView second = new RecordingView("second");
    Ad_Logic.ad_logic_req_interface(d, second);
    System.out.println("REQUESTED AGAIN");
    System.out.flush();
    Thread.sleep(60_000);
    System.exit(4);
  }
}
