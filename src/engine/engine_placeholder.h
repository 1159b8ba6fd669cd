// Test seams of the ad engine's stand-ins (see engine_placeholder.cpp).
// Internal to the library; set only by native tests.
#ifndef TOVIAD_ENGINE_PLACEHOLDER_H
#define TOVIAD_ENGINE_PLACEHOLDER_H

#include <jni.h>
#include <stdint.h>

namespace toviad {
namespace engine {

// The 21 arguments of one ad request, as the intake passed them.
struct AdRequestArgs {
  char* strToviUrl;
  char* strToviCode;
  char* strAdlCode;
  char* strVersion;
  int32_t intWidth;
  int32_t intHeight;
  char* strUseId;
  char* strPhoneNumber;
  char* strPhoneImei;
  char* strPhoneImsi;
  char* strResponeFormat;
  char* strLocationLongitude;
  char* strLocationLatitude;
  int32_t intTestMode;
  int32_t intNetMode;
  int32_t intAdType;
  int32_t intIsCache;
  int32_t intTimeOut;
  char* strContentProvider;
  char* strPlayPoint;
  jobject view;
};

// Which tracking event was called.
enum class TrackingEvent { DisplayStart, Click, DisplayEnd };

// When set, the stand-in ad request hands its arguments to the hook, which
// then owns them (heap strings and the view's global reference).
extern void (*g_ad_request_hook)(const AdRequestArgs& args);
// When set, the stand-in tracking events hand their arguments to the hook,
// which then owns them. second is null except for DisplayEnd; view is a
// global reference only for DisplayEnd.
extern void (*g_tracking_hook)(TrackingEvent event, char* url, char* second, char* report_urls,
                               jobject view);
// When set, the stand-in release hands the view (a local reference of the
// native call) to the hook.
extern void (*g_release_hook)(jobject view);

}  // namespace engine
}  // namespace toviad

#endif
