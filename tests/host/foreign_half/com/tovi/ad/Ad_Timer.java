package com.tovi.ad;

public class Ad_Timer {
  public Ad_Timer() {}
}
