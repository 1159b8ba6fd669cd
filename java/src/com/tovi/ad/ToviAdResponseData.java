package com.tovi.ad;

/** One ad as the library delivers it. Every text may be null. */
public class ToviAdResponseData {
  public String result;
  public String name;
  public int category;
  public final int[] groupType = new int[3];
  public final String[] groupTarget = new String[3];
  public final String[] groupContent = new String[3];
  public final String[] groupReportUrl = new String[3];
  public String text;
  public String murl;
  public int width;
  public int height;
  public String filePath;
  public int loop;
  public int duration;
  public int interval;
  public int reqAmount;
  public String clickUrl;
  public String exposureUrlS;
  public String exposureUrlE;

  public ToviAdResponseData() {}

  /** Stores the ad's fields; called once by the library with all 27. */
  public void setResponseData(
      String result,
      String name,
      int category,
      int type1,
      String target1,
      String content1,
      String reportUrl1,
      int type2,
      String target2,
      String content2,
      String reportUrl2,
      int type3,
      String target3,
      String content3,
      String reportUrl3,
      String text,
      String murl,
      int width,
      int height,
      String filePath,
      int loop,
      int duration,
      int interval,
      int reqAmount,
      String clickUrl,
      String exposureUrlS,
      String exposureUrlE) {
    this.result = result;
    this.name = name;
    this.category = category;
    groupType[0] = type1;
    groupTarget[0] = target1;
    groupContent[0] = content1;
    groupReportUrl[0] = reportUrl1;
    groupType[1] = type2;
    groupTarget[1] = target2;
    groupContent[1] = content2;
    groupReportUrl[1] = reportUrl2;
    groupType[2] = type3;
    groupTarget[2] = target3;
    groupContent[2] = content3;
    groupReportUrl[2] = reportUrl3;
    this.text = text;
    this.murl = murl;
    this.width = width;
    this.height = height;
    this.filePath = filePath;
    this.loop = loop;
    this.duration = duration;
    this.interval = interval;
    this.reqAmount = reqAmount;
    this.clickUrl = clickUrl;
    this.exposureUrlS = exposureUrlS;
    this.exposureUrlE = exposureUrlE;
  }
}
