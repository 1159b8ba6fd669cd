package com.tovi.ad;

public class AdView {
  public void ToviAd_ADIF_DisplayStart(ToviAdResponseData data, int code, int flag) {}

  public void ToviAd_ADIF_DownloadCallback(int a, int b) {}

  public void ToviAd_ADIF_DisplayEndReportDone() {}
}
