// The answer to an ad request: a failed answer falls back to the cache, a
// received one is parsed into an ad record and decided on.
#include "engine/ad_answer.h"

#include <cstring>

#include "ad_engine.h"
#include "ad_util.h"
#include "engine/ad_record_codec.h"
#include "engine/answer_decision.h"
#include "engine/delivery.h"
#include "engine/engine_log.h"
#include "engine/registries.h"
#include "engine/tag_search.h"
#include "engine/tracking.h"
#include "util/ad_log.h"

namespace toviad {
namespace engine {

namespace {

// Parses an answer of len bytes and passes the record on; an empty answer
// or no memory falls back to the cache for a waiting view.
void parse_and_decide(RequestRef request, const char* text, size_t len, AnswerFor answer_for) {
  const bool waiting = answer_for == AnswerFor::WaitingView;
  if (len == 0) {
    AD_LOGE("engine: location %.64s: the answer was empty", log_location(*request));
    if (waiting) deliver_cached(*request);
    return;
  }
  if (answer_is_cut(text, len)) {
    // A server that closed in the middle of its answer: what arrived is
    // not the ad it meant, and the cached ad stays.
    AD_LOGE("engine: location %.64s: answer refused: cut off inside a tag",
            log_location(*request));
    if (waiting) deliver_cached(*request);
    return;
  }
  AdXmlData* record = new_record();
  if (record == nullptr) {
    if (waiting) deliver_cached(*request);
    return;
  }
  if (!parse_answer(text, len, record)) {
    AD_LOGE("engine: location %.64s: memory ran out while parsing the answer",
            log_location(*request));
  }
  start_ad_data(std::move(request), record, answer_for);
}

}  // namespace

void answer_failed(RequestRef request, int32_t code, int32_t status, AnswerFor answer_for,
                   const char* adlcode, const char* tovicode) {
  if (code == AD_HTTP_UNINIT_ERR) {
    // Shut down: the request waits no more; nothing is shown.
    claim_entry_by_codes(adlcode, tovicode);  // disposed of here
    AD_LOGI("engine: location %.64s: ad request ended by the shut-down", log_location(*request));
    return;
  }
  AD_LOGE("engine: location %.64s: ad request failed: %s", log_location(*request),
          describe_failure(code, status).text);
  // Only a waiting view's request has an entry.
  if (answer_for == AnswerFor::WaitingView) deliver_cached_for(*request, adlcode, tovicode);
}

void on_ad_answer(AdHttpResult* result) {
  if (result == nullptr) return;
  RequestRef request = RequestRef::adopt(static_cast<RequestCtx*>(result->pXml));
  if (!request) return;
  const AnswerFor answer_for = answer_for_flag(result->cache_flag);
  if (result->result != AD_HTTP_OK) {
    RequestCtx& r = *request;
    answer_failed(std::move(request), result->result, result->status_code, answer_for,
                  r.adlcode, r.tovicode);
    // The failed request's slot is free already: waiting reports may go.
    drain_reports(result->result);
    return;
  }
  const size_t len = result->rcvd_buf != nullptr && result->rcvd_len > 0
                         ? strnlen(result->rcvd_buf, static_cast<size_t>(result->rcvd_len))
                         : 0;
  parse_and_decide(std::move(request), result->rcvd_buf, len, answer_for);
  ToviAd_CancelHttpRequest(result->http_id);
  drain_reports(result->result);
}

}  // namespace engine
}  // namespace toviad

using namespace toviad::engine;

extern "C" {

void AD_get_xml_rsp_cb(AdHttpResult* result) {
  if (result == nullptr) return;
  // A caller's own result record: pXml is its URL buffer, the codes and the
  // view are the request's.
  ad_free(result->pXml);
  result->pXml = nullptr;
  if (result->result != AD_HTTP_OK) {
    // The codes may still be held by a waiting entry: they stay the caller's.
    RequestRef request = RequestRef::make(copy_text(result->adlcode),
                                            copy_text(result->tovicode),
                                            static_cast<jobject>(result->req_object));
    answer_failed(std::move(request), result->result, result->status_code,
                  answer_for_flag(result->cache_flag), result->adlcode, result->tovicode);
    return;
  }
  AD_XML_parse_data(result->rcvd_buf, result->rcvd_len, static_cast<jobject>(result->req_object),
                    nullptr, result->cache_flag, result->adlcode, result->tovicode);
  ToviAd_CancelHttpRequest(result->http_id);
}

void AD_XML_parse_data(const char* text, int32_t length, jobject view, char* url_buffer,
                       int32_t cache_flag, char* adlcode, char* tovicode) {
  ad_free(url_buffer);
  RequestRef request = RequestRef::make(adlcode, tovicode, view);
  const size_t len = text != nullptr && length > 0 ? std::strlen(text) : 0;
  toviad::engine::parse_and_decide(std::move(request), text, len, answer_for_flag(cache_flag));
}

}  // extern "C"
