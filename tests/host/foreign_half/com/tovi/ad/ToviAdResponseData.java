package com.tovi.ad;

public class ToviAdResponseData {
  public ToviAdResponseData() {}

  public void setResponseData(
      String result, String name, int category,
      int type1, String target1, String content1, String reportUrl1,
      int type2, String target2, String content2, String reportUrl2,
      int type3, String target3, String content3, String reportUrl3,
      String text, String murl, int width, int height, String filePath,
      int loop, int duration, int interval, int reqAmount,
      String clickUrl, String exposureUrlS, String exposureUrlE) {}
}
