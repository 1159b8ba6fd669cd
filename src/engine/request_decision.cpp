#include "engine/request_decision.h"

namespace toviad {
namespace engine {

RequestDecision decide_request(const RequestFacts& facts) {
  constexpr AnswerFor kUnused = AnswerFor::WaitingView;
  const bool waiting = facts.asked == AnswerFor::WaitingView;
  if (!facts.codes_usable) return {waiting ? RequestStep::ShowNoAd : RequestStep::Nothing, kUnused};
  if (facts.test_mode) return {RequestStep::TestMode, kUnused};
  if (!facts.on_wifi) {
    return {facts.has_view && waiting ? RequestStep::ShowCached : RequestStep::Nothing, kUnused};
  }
  // A time-out of 0 shows the cached ad to any view, a cache refresh's too.
  if (facts.time_out == 0) return {RequestStep::ShowCached, kUnused};
  if (facts.time_out < kShortestWait) {
    return {RequestStep::ShowCachedAndRefresh, AnswerFor::CacheRefresh};
  }
  if (!waiting) return {RequestStep::Refresh, facts.asked};
  // Nobody to show anything to: the answer only refreshes the cache.
  if (!facts.has_view) return {RequestStep::Refresh, AnswerFor::CacheRefresh};
  return {RequestStep::Wait, AnswerFor::WaitingView};
}

}  // namespace engine
}  // namespace toviad
