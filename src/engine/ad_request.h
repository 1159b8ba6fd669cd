// The ad request's HTTP side: placing a request of an ad request's paths
// (its answer, its media download) with the common header block.
#ifndef TOVIAD_ENGINE_AD_REQUEST_H
#define TOVIAD_ENGINE_AD_REQUEST_H

#include <stdint.h>

#include <string>

#include "ad_http.h"
#include "engine/request_ctx.h"
#include "engine/request_decision.h"

namespace toviad {
namespace engine {

// Places a GET with the common header block (and the header lines extra,
// each ending CR LF) for the request, which the completion callback
// receives in pXml (one more reference to it) with answer_for as its
// cache_flag. Returns the HTTP client's id or its negative code.
int32_t send_for_request(const std::string& url, const RequestRef& request, int32_t req_type,
                         AnswerFor answer_for, const char* download_path, AdHttpResultCb callback,
                         const std::string& extra = std::string());

}  // namespace engine
}  // namespace toviad

#endif
