// What an ad request does first, from what is known when it comes in: the
// README's table of situations ("The ad engine in short"), as one pure
// function. The request path (ad_request.cpp) carries the step out.
#ifndef TOVIAD_ENGINE_REQUEST_DECISION_H
#define TOVIAD_ENGINE_REQUEST_DECISION_H

#include <stdint.h>

namespace toviad {
namespace engine {

// What the answer of a request is for. Outside the engine it is an int:
// the Java request's intIsCache, the cache_flag of the exported entries and
// of the HTTP client's requests and results, where 0 and 1 are the first
// two and every other value the third. The engine reads that int once, at
// the door (answer_for_flag), and writes one where it places a request
// (cache_flag_of).
enum class AnswerFor : int32_t {
  WaitingView = 0,   // a view waits: the answer decides what it sees
  CacheRefresh = 1,  // the answer only refreshes the cache (installed)
  // Neither: the answer shows nothing, a text ad is stored and a media ad
  // kept as the pending replacement.
  PendingOnly = 2,
};

constexpr AnswerFor answer_for_flag(int32_t cache_flag) {
  return cache_flag == 0   ? AnswerFor::WaitingView
         : cache_flag == 1 ? AnswerFor::CacheRefresh
                           : AnswerFor::PendingOnly;
}
constexpr int32_t cache_flag_of(AnswerFor answer) { return static_cast<int32_t>(answer); }

enum class RequestStep {
  ShowNoAd,             // unusable codes, a waiting view: -100; nothing sent
  Nothing,              // nothing shown, nothing sent
  TestMode,             // the test mode's ads or the LAN test server
  ShowCached,           // the cached ad (to a view that has one); nothing sent
  ShowCachedAndRefresh, // the cached ad now; the request is a cache refresh
  Refresh,              // nothing shown now; the request goes for what it asked
  Wait,                 // a cache timer for the view; the request waits for the answer
};

struct RequestFacts {
  bool codes_usable;  // both codes name a location (location_of)
  bool test_mode;     // intTestMode 1
  bool on_wifi;
  bool has_view;
  AnswerFor asked;    // intIsCache
  int32_t time_out;  // intTimeOut, ms
};

struct RequestDecision {
  RequestStep step;
  // What the request's answer is for (Refresh, ShowCachedAndRefresh, Wait);
  // WaitingView, unused, otherwise.
  AnswerFor answer_for;
};

// Time-outs below this show the cached ad at once and send the request as
// a cache refresh.
constexpr int32_t kShortestWait = 200;

RequestDecision decide_request(const RequestFacts& facts);

}  // namespace engine
}  // namespace toviad

#endif
