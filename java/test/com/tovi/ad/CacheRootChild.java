package com.tovi.ad;

/**
 * A JVM with one cache root, for the cache-root suite: loads the library, gives it the root, asks
 * the parent's ad server for a text ad and prints the delivery, then "DONE".
 *
 * <p>usage: CacheRootChild how root base adlcode, where how is "env" (the root comes from
 * TOVIAD_CACHE_ROOT, set by the parent), "load" ({@link Ad_Utils#loadNative(String)}) or "set"
 * ({@link Ad_Utils#setCacheRoot} after the load).
 */
public final class CacheRootChild {
  private CacheRootChild() {}

  public static void main(String[] args) throws Exception {
    String how = args[0];
    String root = args[1];
    Throwable t = how.equals("load") ? Ad_Utils.loadNative(root) : Ad_Utils.loadNative();
    if (t != null) {
      System.out.println("LOAD FAILED " + t);
      System.exit(2);
    }
    System.out.println("LOADED");
    System.out.flush();
    if (how.equals("set")) {
      Ad_Utils.setCacheRoot(root);
    }
    System.err.flush();
    ToviAdRequestData d = new ToviAdRequestData();
    d.strToviUrl = args[2];
    d.strToviCode = "pub";
    d.strAdlCode = args[3];
    d.intTimeOut = 3000;
    AdView v = new AdView("root");
    Ad_Logic.ad_logic_req_interface(d, v);
    v.awaitDeliveries(1, 5000);
    AdView.Delivery got = v.latest();
    System.out.println(got == null ? "NOTHING"
        : "DELIVERY code=" + got.code + " name=" + (got.data == null ? "" : got.data.name));
    System.out.println("DONE");
    System.out.flush();
    Ad_Logic.ad_logic_uninit();
    System.exit(0);
  }
}
