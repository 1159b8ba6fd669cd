package com.tovi.ad;

import java.io.BufferedReader;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;

/**
 * A separate JVM for the test-server requests of the test mode: its parent starts a loopback
 * server and gives its address in TOVIAD_TEST_SERVER (read once, when the library is loaded),
 * with the parent's cache root in TOVIAD_CACHE_ROOT.
 *
 * <p>usage: TestServerChild pub adl location waitMs [then-cached]
 *
 * <p>Asks for a test-server ad of test location {@code location} for the codes pub and adl, waits
 * up to waitMs for a delivery and prints every delivery on one line, then "ASKED". With
 * then-cached it reads one line from its input and asks for an ad of the same codes off Wi-Fi
 * (the cached ad, after any pending replacement was installed), printing that delivery.
 */
public final class TestServerChild {
  private TestServerChild() {}

  private static void print(RecordingView v) {
    for (AdView.Delivery d : v.deliveries()) {
      ToviAdResponseData r = d.data;
      System.out.println("DELIVERY code=" + d.code + " flag=" + d.flag
          + " name=" + (r == null ? "" : r.name)
          + " text=" + (r == null || r.text == null ? "" : r.text)
          + " filePath=" + (r == null || r.filePath == null ? "" : r.filePath));
    }
    System.out.flush();
  }

  public static void main(String[] args) throws Exception {
    Throwable t = Ad_Utils.loadNative();
    if (t != null) {
      System.out.println("LOAD FAILED " + t);
      System.exit(2);
    }
    ToviAdRequestData d = new ToviAdRequestData();
    d.strToviCode = args[0];
    d.strAdlCode = args[1];
    d.intTestMode = 1;
    d.intNetMode = 1;
    d.intAdType = Integer.parseInt(args[2]);
    d.intTimeOut = 3000;
    Ad_Utils.setWiFi(true);
    RecordingView first = new RecordingView("test server");
    Ad_Logic.ad_logic_req_interface(d, first);
    first.awaitDeliveries(1, Long.parseLong(args[3]));
    print(first);
    System.out.println("ASKED");
    System.out.flush();
    if (args.length > 4 && args[4].equals("then-cached")) {
      new BufferedReader(new InputStreamReader(System.in, StandardCharsets.UTF_8)).readLine();
      ToviAdRequestData normal = new ToviAdRequestData();
      normal.strToviCode = args[0];
      normal.strAdlCode = args[1];
      normal.intTimeOut = 3000;
      Ad_Utils.setWiFi(false);
      RecordingView second = new RecordingView("cached");
      Ad_Logic.ad_logic_req_interface(normal, second);
      second.awaitDeliveries(1, 5_000);
      print(second);
      System.out.println("CACHED");
      System.out.flush();
    }
    System.exit(0);
  }
}
