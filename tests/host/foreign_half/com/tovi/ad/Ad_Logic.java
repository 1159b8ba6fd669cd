package com.tovi.ad;

/** The six natives, declared as instance methods. */
public class Ad_Logic {
  public native void ad_logic_req_interface(Object requestData, Object view);

  public native void ad_logic_display_end(
      String exposureUrlE, String second, String reportUrls, Object view);

  public native void ad_logic_display_start(String exposureUrlS, String reportUrls, Object view);

  public native void ad_logic_display_click(String clickUrl, String reportUrls, Object view);

  public native void ad_logic_uninit();

  public native void ad_logic_release_resource(Object view);
}
