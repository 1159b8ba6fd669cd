// What an ad request does first, from what is known when it comes in: the
// README's table of situations ("The ad engine in short"), as one pure
// function. The request path (ad_request.cpp) carries the step out.
#ifndef TOVIAD_ENGINE_REQUEST_DECISION_H
#define TOVIAD_ENGINE_REQUEST_DECISION_H

#include <stdint.h>

namespace toviad {
namespace engine {

// What the answer of a request is for (the cache_flag it carries through
// the HTTP client). Other values of the Java request's intIsCache pass
// through unchanged and count as neither: the answer shows nothing and a
// media ad is kept as the pending replacement.
enum class AnswerFor : int32_t {
  WaitingView = 0,  // a view waits: the answer decides what it sees
  CacheRefresh = 1,  // the answer only refreshes the cache (installed)
};

enum class RequestStep {
  ShowNoAd,             // unusable codes, a waiting view: -100; nothing sent
  Nothing,              // nothing shown, nothing sent
  TestMode,             // the test mode's ads or the LAN test server
  ShowCached,           // the cached ad (to a view that has one); nothing sent
  ShowCachedAndRefresh, // the cached ad now; the request is a cache refresh
  Refresh,              // nothing shown now; the request goes with cache_flag
  Wait,                 // a cache timer for the view; the request waits for the answer
};

struct RequestFacts {
  bool codes_usable;  // both codes name a location (location_of)
  bool test_mode;     // intTestMode 1
  bool on_wifi;
  bool has_view;
  int32_t is_cache;  // intIsCache
  int32_t time_out;  // intTimeOut, ms
};

struct RequestDecision {
  RequestStep step;
  // The cache_flag the request goes with (Refresh, ShowCachedAndRefresh,
  // Wait); 0 otherwise.
  int32_t cache_flag;
};

// Time-outs below this show the cached ad at once and send the request as
// a cache refresh.
constexpr int32_t kShortestWait = 200;

RequestDecision decide_request(const RequestFacts& facts);

}  // namespace engine
}  // namespace toviad

#endif
