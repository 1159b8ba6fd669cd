package com.tovi.ad;

/** The task object that the native side hands to {@link Ad_Utils#CreateTimer}. */
public class Ad_Timer {
  public Ad_Timer() {}
}
