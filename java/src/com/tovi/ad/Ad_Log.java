package com.tovi.ad;

/**
 * The native library's log level. The library writes to Android's log (tag "toviad") on Android
 * and to standard error elsewhere; by default only warnings and errors.
 */
public final class Ad_Log {
  public static final int ERROR = 0;
  public static final int WARN = 1;
  public static final int INFO = 2;
  public static final int DEBUG = 3;
  /** Below {@link #ERROR}: nothing is written. */
  public static final int OFF = -1;

  private Ad_Log() {}

  /** Writes lines of {@code level} and more severe ones from now on. */
  public static native void setLevel(int level);
}
