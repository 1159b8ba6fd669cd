/* Host bridge: library lifecycle, native registration, thread environments,
   request intake, event entry points and the Java text conversions. */
#ifndef TOVIAD_HOST_BRIDGE_H
#define TOVIAD_HOST_BRIDGE_H

#include <jni.h>
#include <stdint.h>
#include "ad_api.h"
#include "ad_record.h"

#define AD_JNI_VERSION JNI_VERSION_1_4 /* 0x10004 = 65540 */

AD_EXTERN_C_BEGIN

/* JNI_OnLoad and JNI_OnUnload are declared by <jni.h>. JNI_OnLoad returns
   65540 on success, -1 when the loading thread has no environment, 0 when a
   class is missing or its natives cannot be registered. */

/* The calling thread's environment (attaching the thread when it is not yet
   attached; such a thread is detached as it ends), or null. Use it at once;
   never store it. */
AD_API JNIEnv* Adapter_Get_FirstEnv(void);

/* Natives bound at load. */
AD_API void JNICALL jni_ad_utils_jnitest(JNIEnv* env, jclass cls);
AD_API void JNICALL jni_ad_logic_uninit(JNIEnv* env, jclass cls);
AD_API void JNICALL jni_ad_http_get_ad_req(JNIEnv* env, jclass cls, jobject request_data, jobject view);
AD_API void JNICALL jni_ad_display_start_event(JNIEnv* env, jclass cls, jstring exposure_url_s,
                                               jstring report_urls, jobject view);
AD_API void JNICALL jni_ad_clickurl_event(JNIEnv* env, jclass cls, jstring click_url,
                                          jstring report_urls, jobject view);
AD_API void JNICALL jni_ad_display_end_event(JNIEnv* env, jclass cls, jstring exposure_url_e,
                                             jstring second, jstring report_urls, jobject view);
AD_API void JNICALL jni_ad_logic_release_resource(JNIEnv* env, jclass cls, jobject view);
/* Native of Ad_Log.setLevel(int), bound at load when the Java half has
   that class: ad_log_set_level. */
AD_API void JNICALL jni_ad_log_set_level(JNIEnv* env, jclass cls, jint level);
/* Native of Ad_Utils.setCacheRoot(String), bound at load when the class
   declares it: ad_set_cache_root with the string's UTF-8 bytes (null or
   empty: back to the default root). */
AD_API void JNICALL jni_ad_utils_set_cache_root(JNIEnv* env, jclass cls, jstring root);
/* Native of Ad_Utils.version(), bound at load when the class declares it:
   ToviAd_Version() as a Java string. */
AD_API jstring JNICALL jni_ad_utils_version(JNIEnv* env, jclass cls);

/* New heap string (ad_calloc, NUL-terminated) with the UTF-8 bytes of jstr;
   null for an empty string, a null jstr or exhausted memory. */
AD_API char* jstringTostring(JNIEnv* env, jstring jstr);
/* New Java string from len bytes decoded as UTF-8 (bad sequences replaced),
   or null. The result is a local reference of the caller's frame. */
AD_API jstring stoJstring(JNIEnv* env, const char* bytes, int len);
/* New Java string from len UTF-16 units, or null. */
AD_API jstring ustoJstring(JNIEnv* env, const jchar* units, int len);

/* UI notification. The record stays the caller's. A view that is marked
   released gets no call (the mark is cleared); a view that is not an AdView
   gets no call either. The ad and failure deliveries delete the view's
   global reference afterwards. */
/* ToviAd_ADIF_DisplayStart(data, code, flag) with the record's 27 fields. */
AD_API void AD_Response_Ui(const AdXmlData* record, int32_t code, int32_t flag, jobject view);
/* ToviAd_ADIF_DisplayStart(null, code, 0). */
AD_API void AD_Response_Ui_error(jobject view, int32_t code);
/* ToviAd_ADIF_DisplayEndReportDone(); the reference stays the caller's. */
AD_API void AD_Display_end_done(jobject view);
/* ToviAd_ADIF_DownloadCallback(total_len, recv_len); the reference stays
   the caller's. */
AD_API void AD_download_progress_callback(int32_t total_len, int32_t recv_len, jobject view);

AD_EXTERN_C_END

#endif
