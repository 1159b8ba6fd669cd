// The request time limit as the polling routine applies it: when a request
// is over its limit, and how long the routine may wait before one will be.
#include <gtest/gtest.h>

#include "ad_http.h"
#include "http/http_transfer.h"

using namespace toviad::http;

namespace {

struct LimitCase {
  const char* name;
  int64_t now;       // the start is at 1,000,000
  bool passed;
  int64_t wait_ms;   // ms_until_limit_passed
};

TEST(TimeLimit, Table) {
  constexpr int64_t kStart = 1000000;
  constexpr int32_t kLimit = AD_HTTP_TIMEOUT_MS;
  const LimitCase cases[] = {
      {"just_placed", kStart, false, kLimit + 1},
      {"halfway", kStart + 12500, false, 12501},
      {"one_ms_before", kStart + kLimit - 1, false, 2},
      {"exactly_the_limit_is_not_over_it", kStart + kLimit, false, 1},
      {"one_ms_past", kStart + kLimit + 1, true, 0},
      {"long_past", kStart + 10 * kLimit, true, 0},
      {"clock_went_back", kStart - 1, true, 0},
  };
  EXPECT_EQ(kLimit, 25000);
  for (const LimitCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(time_limit_passed(kStart, c.now, kLimit), c.passed);
    EXPECT_EQ(ms_until_limit_passed(kStart, c.now, kLimit), c.wait_ms);
  }
}

TEST(TimeLimit, ShippedLimitAndTheClientClock) {
  EXPECT_EQ(request_time_limit_ms(), 25000);
  static int64_t fixed = 42;
  set_client_clock([] { return fixed; });
  EXPECT_EQ(client_now_ms(), 42);
  fixed = 43;
  EXPECT_EQ(client_now_ms(), 43);
  set_client_clock(nullptr);
  EXPECT_GT(client_now_ms(), 1000000000000LL);  // the device's clock: ms since 1970
}

}  // namespace
