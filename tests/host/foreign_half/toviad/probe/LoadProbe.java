package toviad.probe;

/** Tells the native test program when the library asks for the cache check. */
public final class LoadProbe {
  private LoadProbe() {}

  public static native void cacheCheck(String root);
}
