package com.tovi.ad;

/** What a view asks for. Text fields may stay null; an empty text counts as absent. */
public class ToviAdRequestData {
  public String strToviCode;
  public String strToviUrl;
  public String strAdlCode;
  public String strVersion;
  public String strUseId;
  public String strPhoneNumber;
  public String strPhoneImei;
  public String strPhoneImsi;
  public String strResponeFormat;
  public String strLocationLongitude;
  public String strLocationLatitude;
  public int intWidth;
  public int intHeight;
  /** 1 selects the test mode. */
  public int intTestMode;
  public int intNetMode;
  public int intAdType;
  public int intIsCache;
  /** Milliseconds a view waits before the cached ad is shown. */
  public int intTimeOut;
  public String strContentProvider;
  public String strPlayPoint;

  public ToviAdRequestData() {}
}
