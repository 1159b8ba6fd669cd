// The ad request: from the Java request's fields to the cached ad, the
// test mode, or a request to the ad server with its cache timer.
#include "engine/ad_request.h"

#include <cstring>

#include "ad_device.h"
#include "ad_engine.h"
#include "ad_timer.h"
#include "ad_util.h"
#include "engine/ad_answer.h"
#include "engine/cache_store.h"
#include "engine/cache_timer.h"
#include "engine/delivery.h"
#include "engine/disk_worker.h"
#include "engine/engine_log.h"
#include "engine/header_block.h"
#include "engine/request_decision.h"
#include "engine/test_mode.h"
#include "engine/url_compose.h"
#include "util/ad_log.h"

namespace toviad {
namespace engine {

namespace {

// Frees the heap strings of a request that are not kept.
struct OwnedTexts {
  char* texts[11];
  ~OwnedTexts() {
    for (char* t : texts) ad_free(t);
  }
};

}  // namespace

int32_t send_for_request(const std::string& url, const RequestRef& request, int32_t req_type,
                         AnswerFor answer_for, const char* download_path, AdHttpResultCb callback,
                         const std::string& extra) {
  AdHttpReq req;
  std::memset(&req, 0, sizeof(req));
  req.url = url.c_str();
  req.fullpath = download_path;
  req.req_object = request->view;
  req.req_type = req_type;
  req.adlcode = request->adlcode;
  req.tovicode = request->tovicode;
  req.cache_flag = cache_flag_of(answer_for);
  RequestCtx* carried = request.share().release();
  req.pXml = carried;
  const int32_t rc = send_get(req, callback, extra);
  if (rc < 0) {
    RequestRef::adopt(carried);  // no callback will come
    // A media download's caller says what becomes of its ad.
    if (req_type != 1) {
      AD_LOGE("engine: location %.64s: ad request could not be placed: %s",
              log_location(*request), describe_failure(rc).text);
    }
  }
  return rc;
}

}  // namespace engine
}  // namespace toviad

using namespace toviad::engine;

extern "C" {

int32_t AD_HTTP_GET_AD_REQ(char* strToviUrl, char* strToviCode, char* strAdlCode,
                           char* strVersion, int32_t intWidth, int32_t intHeight, char* strUseId,
                           char* strPhoneNumber, char* strPhoneImei, char* strPhoneImsi,
                           char* strResponeFormat, char* strLocationLongitude,
                           char* strLocationLatitude, int32_t intTestMode, int32_t intNetMode,
                           int32_t intAdType, int32_t intIsCache, int32_t intTimeOut,
                           char* strContentProvider, char* strPlayPoint, jobject view) {
  OwnedTexts texts{{strToviUrl, strVersion, strUseId, strPhoneNumber, strPhoneImei, strPhoneImsi,
                    strResponeFormat, strLocationLongitude, strLocationLatitude,
                    strContentProvider, strPlayPoint}};
  // From here on the codes and the view belong to the request.
  RequestRef request = RequestRef::make(strAdlCode, strToviCode, view);

  RequestFacts facts;
  facts.codes_usable = request->placed;
  facts.test_mode = intTestMode == 1;
  facts.on_wifi = facts.codes_usable && ad_sys_onwifi();
  facts.has_view = request->view != nullptr;
  facts.asked = answer_for_flag(intIsCache);
  facts.time_out = intTimeOut;
  const RequestDecision decision = decide_request(facts);

  switch (decision.step) {
    case RequestStep::ShowNoAd: {
      // A code that is missing, or that could name a path outside its place
      // in the cache: there is nothing to ask for and nothing to show.
      toviad::util::MutexLock lock(request->deliver_lock);
      show_error_locked(*request, kNoAd, "; a code is missing, empty, or not a plain name");
      return 0;
    }
    case RequestStep::Nothing:
      if (!facts.codes_usable) AD_LOGD("engine: a cache refresh without usable codes");
      break;
    case RequestStep::TestMode:
      run_test_mode(std::move(request), intNetMode, intAdType, intWidth, ad_get_sys_time_ms());
      return 0;
    default:
      break;
  }
  if (!facts.codes_usable) return 0;

  // The location's look (a pending ad promoted, unnamed files swept) runs
  // on the disk worker, ahead of this request's cached delivery: in the
  // same job, sharing its reads, when the cached ad is delivered at once
  // (for ShowCachedAndRefresh: too short a wait for the network, the answer
  // only refreshes the cache).
  if (decision.step == RequestStep::ShowCached ||
      decision.step == RequestStep::ShowCachedAndRefresh) {
    deliver_cached(*request, IfGone::ShowCached, true);
  } else {
    const Location location = request->location;
    post_disk_job([location]() { look_at_location(location); });
  }
  if (decision.step == RequestStep::Nothing || decision.step == RequestStep::ShowCached) {
    return 0;
  }
  AnswerFor answer_for = decision.answer_for;
  bool waiting = decision.step == RequestStep::Wait;
  if (waiting && !arm_cache_timer(request, intTimeOut)) {
    // Without a cache timer nobody would answer a slow server: the view
    // gets the cached ad now and the answer only refreshes the cache.
    deliver_cached(*request);
    waiting = false;
    answer_for = AnswerFor::CacheRefresh;
  }

  AdQuery query;
  query.base = strToviUrl;
  query.tovicode = strToviCode;
  query.adlcode = strAdlCode;
  query.version = strVersion;
  query.format = strResponeFormat;
  query.width = intWidth;
  query.height = intHeight;
  query.user_id = strUseId;
  query.phone_number = strPhoneNumber;
  query.imei = strPhoneImei;
  query.imsi = strPhoneImsi;
  query.longitude = strLocationLongitude;
  query.latitude = strLocationLatitude;
  query.content_provider = strContentProvider;
  query.play_point = strPlayPoint;
  query.is_cache = intIsCache;
  query.on_wifi = facts.on_wifi ? 1 : 0;
  const std::string url = compose_ad_url(query);
  const int32_t rc = send_for_request(url, request, 0, answer_for, nullptr, &on_ad_answer);
  // Placing failed: the view gets the cached ad, unless its timer has
  // shown it already.
  if (rc < 0 && waiting) deliver_cached(*request, IfGone::ShowNothing);
  return 0;
}

void AD_req_timer_cb(int32_t timer_id, void* context) {
  ad_delete_timer(timer_id);
  auto* ctx = static_cast<AdReqTimerCtx*>(context);
  if (ctx == nullptr) return;
  RequestRef request = RequestRef::make(ctx->adlcode, ctx->tovicode, ctx->view);
  const std::string url = ctx->url != nullptr ? ctx->url : "";
  ad_free(ctx->url);
  ad_free(ctx);
  if (send_for_request(url, request, 0, AnswerFor::WaitingView, nullptr, &on_ad_answer) < 0) {
    deliver_cached(*request);
  }
}

}  // extern "C"
