package com.tovi.ad;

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
  public int intTestMode;
  public int intNetMode;
  public int intAdType;
  public int intIsCache;
  public int intTimeOut;
  public String strContentProvider;
  public String strPlayPoint;
}
