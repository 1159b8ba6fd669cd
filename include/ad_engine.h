/* Ad engine entry points that the host bridge calls. Every heap string
   argument is owned by the callee from the call on; the view argument of
   AD_HTTP_GET_AD_REQ and AD_Display_end_event is a JNI global reference that
   the callee deletes after its last use. */
#ifndef TOVIAD_AD_ENGINE_H
#define TOVIAD_AD_ENGINE_H

#include <jni.h>
#include <stdint.h>
#include "ad_api.h"

AD_EXTERN_C_BEGIN

/* Starts one ad request for view; the result reaches the view later. */
AD_API int32_t AD_HTTP_GET_AD_REQ(char* strToviUrl, char* strToviCode, char* strAdlCode,
                                  char* strVersion, int32_t intWidth, int32_t intHeight,
                                  char* strUseId, char* strPhoneNumber, char* strPhoneImei,
                                  char* strPhoneImsi, char* strResponeFormat,
                                  char* strLocationLongitude, char* strLocationLatitude,
                                  int32_t intTestMode, int32_t intNetMode, int32_t intAdType,
                                  int32_t intIsCache, int32_t intTimeOut,
                                  char* strContentProvider, char* strPlayPoint, jobject view);

/* Tracking events: impressions and clicks. */
AD_API void AD_Display_start_event(char* exposureUrlS, char* reportUrls, jobject view);
AD_API void AD_ClickUrl_event(char* clickUrl, char* reportUrls, jobject view);
AD_API void AD_Display_end_event(char* exposureUrlE, char* second, char* reportUrls, jobject view);

AD_EXTERN_C_END

#endif
