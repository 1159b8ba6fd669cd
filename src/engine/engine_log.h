// The pieces of the engine's log lines: which location a line is about,
// a failure's code with its cause in words, and the time since the request
// came in. A line names the location code and never anything of the
// request's personal data (its URL carries phone number, IMEI and
// position: no line holds it).
#ifndef TOVIAD_ENGINE_ENGINE_LOG_H
#define TOVIAD_ENGINE_ENGINE_LOG_H

#include <stdint.h>

#include "engine/request_ctx.h"

namespace toviad {
namespace engine {

// The request's location code, or "?". Lines print at most 64 bytes of it
// ("%.64s").
const char* log_location(const RequestCtx& request);

// A failed result as a line shows it: "-14 connection failed (connection
// refused)", "-6 error status (404)". The HTTP client's own detail is read
// here (http::failure_detail), so build it before placing anything else.
struct FailureText {
  char text[160];
};
FailureText describe_failure(int32_t code, int32_t status = 0);

// Milliseconds since the request came in.
int64_t ms_since_start(const RequestCtx& request);

}  // namespace engine
}  // namespace toviad

#endif
