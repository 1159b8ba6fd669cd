/* Ad engine: the ad request, its answer, the media download and the cache,
   cached delivery, tracking reports, the common header block and the test
   mode. Heap strings (ad_calloc) handed to an entry point belong to it from
   the call on; a view handed to AD_HTTP_GET_AD_REQ or AD_Display_end_event
   is a JNI global reference that the engine deletes after its last use. */
#ifndef TOVIAD_AD_ENGINE_H
#define TOVIAD_AD_ENGINE_H

#include <jni.h>
#include <stdint.h>
#include "ad_api.h"
#include "ad_http.h"
#include "ad_record.h"

/* Length of the common request-header block, without its terminator. */
#define AD_HTTP_HEADER_BLOCK_LEN 209

/* The code a view gets when there is no ad to show:
   ToviAd_ADIF_DisplayStart(null, AD_NO_AD, 0). */
#define AD_NO_AD (-100)

AD_EXTERN_C_BEGIN

/* Starts one ad request for view; the result reaches the view later (the
   ad, the cached ad, or -100). Takes over every string and the view. */
AD_API int32_t AD_HTTP_GET_AD_REQ(char* strToviUrl, char* strToviCode, char* strAdlCode,
                                  char* strVersion, int32_t intWidth, int32_t intHeight,
                                  char* strUseId, char* strPhoneNumber, char* strPhoneImei,
                                  char* strPhoneImsi, char* strResponeFormat,
                                  char* strLocationLongitude, char* strLocationLatitude,
                                  int32_t intTestMode, int32_t intNetMode, int32_t intAdType,
                                  int32_t intIsCache, int32_t intTimeOut,
                                  char* strContentProvider, char* strPlayPoint, jobject view);
/* Timer callback of a delayed ad request; nothing in the library arms it.
   context is an AdReqTimerCtx, taken over. */
AD_API void AD_req_timer_cb(int32_t timer_id, void* context);

/* Context of a delayed ad request (AD_req_timer_cb): heap strings and a
   global reference, all owned. */
typedef struct AdReqTimerCtx {
  char* url;
  jobject view;
  char* adlcode;
  char* tovicode;
} AdReqTimerCtx;

/* Answer parsing. */
/* Completion callback of an ad request (pXml: the URL buffer). */
AD_API void AD_get_xml_rsp_cb(AdHttpResult* result);
/* Builds the ad record from a NUL-terminated answer and passes it on; takes
   over url_buffer, the two codes and the view. */
AD_API void AD_XML_parse_data(const char* text, int32_t length, jobject view, char* url_buffer,
                              int32_t cache_flag, char* adlcode, char* tovicode);
/* The n-th (from 1) value of tag in the NUL-terminated text, as a new heap
   string, or null. length is not used. */
AD_API char* Ad_get_xml_Node(const char* text, int32_t length, const char* tag, int32_t n);
/* The n-th value of tag read as an unsigned decimal prefix, or -1. */
AD_API int32_t Ad_get_xml_Value(const char* text, int32_t length, const char* tag, int32_t n);
/* New heap strings "<tag>" and "</tag>", or null. */
AD_API char* ad_xml_open_tag(const char* tag);
AD_API char* ad_xml_close_tag(const char* tag);

/* Media download and cache update. */
/* Accepts or refuses a parsed answer, shows and stores a text ad, or starts
   the media download. Takes over the record, the codes and the view. */
AD_API void AD_Start_get_ad_data(AdXmlData* record, jobject view, int32_t cache_flag,
                                 char* adlcode, char* tovicode);
/* Completion callback of a media download (pXml: the ad record). */
AD_API void AD_HTTP_Get_file_rsp(AdHttpResult* result);
/* Timer callback of a request's cache timer: shows the cached ad. */
AD_API void AD_req_cache_timer_cb(int32_t timer_id, void* context);
/* The last occurrence of byte in text, or null (null or empty text, or no
   such byte). */
AD_API char* ad_fromend_strstr(const char* text, int byte);

/* Cached delivery: shows the cached ad of the location (or -100) to view.
   The codes stay the caller's; the view (a global reference) is deleted
   after the delivery. A null view does nothing. */
AD_API void AD_to_ui_cache(const char* adlcode, const char* tovicode, jobject view);

/* Test mode. The codes stay the caller's; the view (a global reference) is
   deleted after its last delivery. */
/* Local test ads (net_mode not 1), or a request to the LAN test server. */
AD_API void AD_test_mode(int32_t intNetMode, int32_t intAdType, int32_t intWidth,
                         int32_t intHeight, jobject view, char* adlcode, char* tovicode);
/* A request to the LAN test server for test location 0..3 (4: from the
   clock). */
AD_API void AD_test_net_mode(int32_t location, jobject view, char* adlcode, char* tovicode);

/* Writes the 209-byte common request-header block and a NUL into buffer
   (at least 210 bytes). */
AD_API void ad_http_fill_header(char* buffer);

/* Tracking events: impressions and clicks, reported as GETs whose answers
   are ignored. Every text is taken over. A report refused because every
   HTTP slot is busy waits in a bounded queue and is sent when a slot frees. */
/* Reports exposureUrlS and field 1 of reportUrls; view is not used. */
AD_API void AD_Display_start_event(char* exposureUrlS, char* reportUrls, jobject view);
/* Reports clickUrl and field 0 of reportUrls; view is not used. */
AD_API void AD_ClickUrl_event(char* clickUrl, char* reportUrls, jobject view);
/* Reports exposureUrlE and field 2 of reportUrls, acknowledging to view (a
   global reference, taken over) when the exposure report succeeds, when a
   report cannot be sent, and when the list has no field 2. */
AD_API void AD_Display_end_event(char* exposureUrlE, char* second, char* reportUrls, jobject view);
/* Field index (0, 1 or 2) of a '|'-separated list as a new heap string, or
   null: field 0 needs one '|', fields 1 and 2 two; field 2 runs to the end. */
AD_API char* ad_get_url_from_list(const char* list, int32_t index);
/* Progress hook of the HTTP client's form: passes the counts on to the
   view's download callback as (total_len, recv_len). */
AD_API void AD_Download_Progress(int32_t recv_len, int32_t total_len, void* view);
/* Completion callbacks of the reports: release a successful request. */
AD_API void AD_Display_start_rsp_cb(AdHttpResult* result);
AD_API void AD_ClickUrl_event_rsp_cb(AdHttpResult* result);
/* Also acknowledges a successful exposure-end report (req_type 2) to
   req_object. */
AD_API void AD_Display_end_rsp_cb(AdHttpResult* result);

AD_EXTERN_C_END

#endif
