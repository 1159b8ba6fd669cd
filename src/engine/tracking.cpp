// Tracking events. Until the reports are sent, an event only releases what
// it is handed.
#include "ad_engine.h"
#include "ad_util.h"
#include "host_bridge.h"

extern "C" {

void AD_Display_start_event(char* exposureUrlS, char* reportUrls, jobject /*view*/) {
  ad_free(exposureUrlS);
  ad_free(reportUrls);
}

void AD_ClickUrl_event(char* clickUrl, char* reportUrls, jobject /*view*/) {
  ad_free(clickUrl);
  ad_free(reportUrls);
}

void AD_Display_end_event(char* exposureUrlE, char* second, char* reportUrls, jobject view) {
  ad_free(exposureUrlE);
  ad_free(second);
  ad_free(reportUrls);
  JNIEnv* env = Adapter_Get_FirstEnv();
  if (view != nullptr && env != nullptr) env->DeleteGlobalRef(view);
}

}  // extern "C"
