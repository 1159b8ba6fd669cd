// The answer to an ad request: a failed answer falls back to the cache, a
// received one is parsed into an ad record and decided on
// (answer_decision.h).
#ifndef TOVIAD_ENGINE_AD_ANSWER_H
#define TOVIAD_ENGINE_AD_ANSWER_H

#include <stdint.h>

#include "ad_http.h"
#include "engine/request_ctx.h"
#include "engine/request_decision.h"

namespace toviad {
namespace engine {

// Completion of an ad request placed by send_for_request (ad_request.h).
void on_ad_answer(AdHttpResult* result);

// The end of an ad request whose answer did not arrive whole: code is the
// client's result, status the answer's HTTP status (0: none). The
// request's cache-timer entry, the one whose code strings are adlcode and
// tovicode (the request's own, or a caller's), is taken out when a view
// waits for the answer or the client shut down; a waiting view then gets
// the cached ad, unless the client shut down.
void answer_failed(RequestRef request, int32_t code, int32_t status, AnswerFor answer_for,
                   const char* adlcode, const char* tovicode);

}  // namespace engine
}  // namespace toviad

#endif
