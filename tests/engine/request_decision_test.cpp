// The request decision against the README's table ("The ad engine in
// short"): one row per situation, with a waiting view, a cache refresh and
// a request without a view where they differ.
#include <gtest/gtest.h>

#include "engine/request_decision.h"

namespace {

using toviad::engine::decide_request;
using toviad::engine::RequestFacts;
using toviad::engine::RequestStep;

struct Row {
  const char* situation;
  RequestFacts facts;  // codes usable, test mode, Wi-Fi, view, intIsCache, intTimeOut
  RequestStep step;
  int32_t cache_flag;
};

const char* name_of(RequestStep step) {
  switch (step) {
    case RequestStep::ShowNoAd: return "ShowNoAd";
    case RequestStep::Nothing: return "Nothing";
    case RequestStep::TestMode: return "TestMode";
    case RequestStep::ShowCached: return "ShowCached";
    case RequestStep::ShowCachedAndRefresh: return "ShowCachedAndRefresh";
    case RequestStep::Refresh: return "Refresh";
    case RequestStep::Wait: return "Wait";
  }
  return "?";
}

TEST(RequestDecision, FollowsTheTableOfSituations) {
  const Row rows[] = {
      // A code missing or unsafe: -100, nothing for a cache refresh; nothing sent.
      {"bad codes, waiting view", {false, false, true, true, 0, 5000}, RequestStep::ShowNoAd, 0},
      {"bad codes, no view", {false, false, true, false, 0, 5000}, RequestStep::ShowNoAd, 0},
      {"bad codes, cache refresh", {false, false, true, true, 1, 5000}, RequestStep::Nothing, 0},
      {"bad codes before the test mode", {false, true, true, true, 0, 5000}, RequestStep::ShowNoAd, 0},
      {"test mode, off Wi-Fi", {true, true, false, true, 0, 0}, RequestStep::TestMode, 0},
      // Not on Wi-Fi: the cached ad, nothing for a cache refresh; nothing sent.
      {"off Wi-Fi, waiting view", {true, false, false, true, 0, 5000}, RequestStep::ShowCached, 0},
      {"off Wi-Fi, cache refresh", {true, false, false, true, 1, 5000}, RequestStep::Nothing, 0},
      {"off Wi-Fi, no view", {true, false, false, false, 0, 5000}, RequestStep::Nothing, 0},
      // Wi-Fi, intTimeOut 0: the cached ad; nothing sent.
      {"time-out 0", {true, false, true, true, 0, 0}, RequestStep::ShowCached, 0},
      {"time-out 0, cache refresh", {true, false, true, true, 1, 0}, RequestStep::ShowCached, 0},
      // Wi-Fi, intTimeOut below 200: the cached ad at once; the answer refreshes.
      {"time-out 1", {true, false, true, true, 0, 1}, RequestStep::ShowCachedAndRefresh, 1},
      {"time-out 199", {true, false, true, true, 0, 199}, RequestStep::ShowCachedAndRefresh, 1},
      {"negative time-out", {true, false, true, true, 0, -5}, RequestStep::ShowCachedAndRefresh, 1},
      // Wi-Fi, otherwise: the view waits for the answer.
      {"time-out 200", {true, false, true, true, 0, 200}, RequestStep::Wait, 0},
      {"cache refresh", {true, false, true, true, 1, 5000}, RequestStep::Refresh, 1},
      {"other intIsCache passes through", {true, false, true, true, 2, 5000}, RequestStep::Refresh, 2},
      {"waiting without a view", {true, false, true, false, 0, 5000}, RequestStep::Refresh, 1},
  };
  for (const Row& row : rows) {
    const auto d = decide_request(row.facts);
    EXPECT_STREQ(name_of(d.step), name_of(row.step)) << row.situation;
    EXPECT_EQ(d.cache_flag, row.cache_flag) << row.situation;
  }
}

}  // namespace
