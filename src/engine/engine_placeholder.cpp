// Stand-ins for the ad engine's entry points that the host bridge calls.
// The ad engine replaces this file: each stand-in only releases what it is
// handed (heap strings, the view's global reference), or hands it to a test
// seam when one is set. They are weak definitions, so that a native test
// program linking the static library may define any of them itself (a
// recording double of the ad request, say) without a clash with the others.
#include "engine/engine_placeholder.h"

#include "ad_engine.h"
#include "ad_registry.h"
#include "ad_util.h"
#include "host_bridge.h"

namespace toviad {
namespace engine {

void (*g_ad_request_hook)(const AdRequestArgs& args) = nullptr;
void (*g_tracking_hook)(TrackingEvent event, char* url, char* second, char* report_urls,
                        jobject view) = nullptr;
void (*g_release_hook)(jobject view) = nullptr;

}  // namespace engine
}  // namespace toviad

namespace {

void delete_global(jobject ref) {
  if (ref == nullptr) return;
  JNIEnv* env = Adapter_Get_FirstEnv();
  if (env != nullptr) env->DeleteGlobalRef(ref);
}

}  // namespace

using toviad::engine::TrackingEvent;

#define TOVIAD_STAND_IN __attribute__((weak))

extern "C" {

TOVIAD_STAND_IN int32_t AD_HTTP_GET_AD_REQ(char* strToviUrl, char* strToviCode, char* strAdlCode,
                           char* strVersion, int32_t intWidth, int32_t intHeight, char* strUseId,
                           char* strPhoneNumber, char* strPhoneImei, char* strPhoneImsi,
                           char* strResponeFormat, char* strLocationLongitude,
                           char* strLocationLatitude, int32_t intTestMode, int32_t intNetMode,
                           int32_t intAdType, int32_t intIsCache, int32_t intTimeOut,
                           char* strContentProvider, char* strPlayPoint, jobject view) {
  if (toviad::engine::g_ad_request_hook != nullptr) {
    toviad::engine::AdRequestArgs args{
        strToviUrl,     strToviCode,         strAdlCode,          strVersion,
        intWidth,       intHeight,           strUseId,            strPhoneNumber,
        strPhoneImei,   strPhoneImsi,        strResponeFormat,    strLocationLongitude,
        strLocationLatitude, intTestMode,    intNetMode,          intAdType,
        intIsCache,     intTimeOut,          strContentProvider,  strPlayPoint,
        view};
    toviad::engine::g_ad_request_hook(args);
    return 0;
  }
  char* strings[] = {strToviUrl,       strToviCode,          strAdlCode,
                     strVersion,       strUseId,             strPhoneNumber,
                     strPhoneImei,     strPhoneImsi,         strResponeFormat,
                     strLocationLongitude, strLocationLatitude, strContentProvider,
                     strPlayPoint};
  for (char* s : strings) ad_free(s);
  delete_global(view);
  return 0;
}

TOVIAD_STAND_IN void AD_Display_start_event(char* exposureUrlS, char* reportUrls, jobject view) {
  if (toviad::engine::g_tracking_hook != nullptr) {
    toviad::engine::g_tracking_hook(TrackingEvent::DisplayStart, exposureUrlS, nullptr, reportUrls,
                                    view);
    return;
  }
  ad_free(exposureUrlS);
  ad_free(reportUrls);
}

TOVIAD_STAND_IN void AD_ClickUrl_event(char* clickUrl, char* reportUrls, jobject view) {
  if (toviad::engine::g_tracking_hook != nullptr) {
    toviad::engine::g_tracking_hook(TrackingEvent::Click, clickUrl, nullptr, reportUrls, view);
    return;
  }
  ad_free(clickUrl);
  ad_free(reportUrls);
}

TOVIAD_STAND_IN void AD_Display_end_event(char* exposureUrlE, char* second, char* reportUrls, jobject view) {
  if (toviad::engine::g_tracking_hook != nullptr) {
    toviad::engine::g_tracking_hook(TrackingEvent::DisplayEnd, exposureUrlE, second, reportUrls,
                                    view);
    return;
  }
  ad_free(exposureUrlE);
  ad_free(second);
  ad_free(reportUrls);
  delete_global(view);
}

TOVIAD_STAND_IN int32_t ad_logic_release_resource(jobject view) {
  if (toviad::engine::g_release_hook != nullptr) toviad::engine::g_release_hook(view);
  return -1;
}

}  // extern "C"
