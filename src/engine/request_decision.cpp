#include "engine/request_decision.h"

namespace toviad {
namespace engine {

RequestDecision decide_request(const RequestFacts& facts) {
  const int32_t refresh = static_cast<int32_t>(AnswerFor::CacheRefresh);
  const bool waiting = facts.is_cache == static_cast<int32_t>(AnswerFor::WaitingView);
  if (!facts.codes_usable) return {waiting ? RequestStep::ShowNoAd : RequestStep::Nothing, 0};
  if (facts.test_mode) return {RequestStep::TestMode, 0};
  if (!facts.on_wifi) {
    return {facts.has_view && waiting ? RequestStep::ShowCached : RequestStep::Nothing, 0};
  }
  // A time-out of 0 shows the cached ad to any view, a cache refresh's too.
  if (facts.time_out == 0) return {RequestStep::ShowCached, 0};
  if (facts.time_out < kShortestWait) return {RequestStep::ShowCachedAndRefresh, refresh};
  if (!waiting) return {RequestStep::Refresh, facts.is_cache};
  // Nobody to show anything to: the answer only refreshes the cache.
  if (!facts.has_view) return {RequestStep::Refresh, refresh};
  return {RequestStep::Wait, static_cast<int32_t>(AnswerFor::WaitingView)};
}

}  // namespace engine
}  // namespace toviad
