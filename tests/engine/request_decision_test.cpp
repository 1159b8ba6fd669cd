// The request decision against the README's table ("The ad engine in
// short"): one row per situation, with a waiting view, a cache refresh and
// a request without a view where they differ.
#include <gtest/gtest.h>

#include "engine/request_decision.h"

namespace {

using toviad::engine::AnswerFor;
using toviad::engine::answer_for_flag;
using toviad::engine::decide_request;
using toviad::engine::RequestFacts;
using toviad::engine::RequestStep;
using S = RequestStep;

struct Row {
  const char* situation;
  RequestFacts facts;  // codes usable, test mode, Wi-Fi, view, intIsCache, intTimeOut
  RequestStep step;
  AnswerFor answer_for;
};

const char* name_of(RequestStep step) {
  switch (step) {
    case S::ShowNoAd: return "ShowNoAd";
    case S::Nothing: return "Nothing";
    case S::TestMode: return "TestMode";
    case S::ShowCached: return "ShowCached";
    case S::ShowCachedAndRefresh: return "ShowCachedAndRefresh";
    case S::Refresh: return "Refresh";
    case S::Wait: return "Wait";
  }
  return "?";
}

constexpr AnswerFor kWait = AnswerFor::WaitingView;
constexpr AnswerFor kRefresh = AnswerFor::CacheRefresh;
constexpr AnswerFor kPending = AnswerFor::PendingOnly;

TEST(RequestDecision, FollowsTheTableOfSituations) {
  const Row rows[] = {
      // A code missing or unsafe: -100, nothing for a cache refresh; nothing sent.
      {"bad codes, waiting view", {false, false, true, true, kWait, 5000}, S::ShowNoAd, kWait},
      {"bad codes, no view", {false, false, true, false, kWait, 5000}, S::ShowNoAd, kWait},
      {"bad codes, cache refresh", {false, false, true, true, kRefresh, 5000}, S::Nothing, kWait},
      {"bad codes before the test mode", {false, true, true, true, kWait, 5000}, S::ShowNoAd, kWait},
      {"test mode, off Wi-Fi", {true, true, false, true, kWait, 0}, S::TestMode, kWait},
      // Not on Wi-Fi: the cached ad, nothing for a cache refresh; nothing sent.
      {"off Wi-Fi, waiting view", {true, false, false, true, kWait, 5000}, S::ShowCached, kWait},
      {"off Wi-Fi, cache refresh", {true, false, false, true, kRefresh, 5000}, S::Nothing, kWait},
      {"off Wi-Fi, no view", {true, false, false, false, kWait, 5000}, S::Nothing, kWait},
      // Wi-Fi, intTimeOut 0: the cached ad; nothing sent.
      {"time-out 0", {true, false, true, true, kWait, 0}, S::ShowCached, kWait},
      {"time-out 0, cache refresh", {true, false, true, true, kRefresh, 0}, S::ShowCached, kWait},
      // Wi-Fi, intTimeOut below 200: the cached ad at once; the answer refreshes.
      {"time-out 1", {true, false, true, true, kWait, 1}, S::ShowCachedAndRefresh, kRefresh},
      {"time-out 199", {true, false, true, true, kWait, 199}, S::ShowCachedAndRefresh, kRefresh},
      {"negative time-out", {true, false, true, true, kWait, -5}, S::ShowCachedAndRefresh, kRefresh},
      // Wi-Fi, otherwise: the view waits for the answer.
      {"time-out 200", {true, false, true, true, kWait, 200}, S::Wait, kWait},
      {"cache refresh", {true, false, true, true, kRefresh, 5000}, S::Refresh, kRefresh},
      {"any other intIsCache: neither", {true, false, true, true, kPending, 5000}, S::Refresh, kPending},
      {"waiting without a view", {true, false, true, false, kWait, 5000}, S::Refresh, kRefresh},
  };
  for (const Row& row : rows) {
    const auto d = decide_request(row.facts);
    EXPECT_STREQ(name_of(d.step), name_of(row.step)) << row.situation;
    EXPECT_EQ(static_cast<int>(d.answer_for), static_cast<int>(row.answer_for)) << row.situation;
  }
}

// The int that the Java side, the exported entries and the HTTP client carry:
// 0 and 1 name a waiting view and a cache refresh, every other value the third.
TEST(RequestDecision, TheFlagsIntIsReadAtTheDoor) {
  const struct {
    int32_t flag;
    AnswerFor answer_for;
  } rows[] = {{0, kWait}, {1, kRefresh}, {2, kPending}, {7, kPending}, {-1, kPending}};
  for (const auto& row : rows) {
    EXPECT_EQ(static_cast<int>(answer_for_flag(row.flag)), static_cast<int>(row.answer_for))
        << row.flag;
  }
  for (int32_t flag : {0, 1, 2}) {
    EXPECT_EQ(toviad::engine::cache_flag_of(answer_for_flag(flag)), flag);
  }
}

}  // namespace
