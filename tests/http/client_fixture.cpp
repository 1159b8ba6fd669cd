/*
 * Counts live poll timers by asking the timer service about each id, and frames each client test:
 * the JVM is started for the suite, and a case ends with the client shut down.
 */
#include "client_fixture.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "ad_timer.h"
#include "embedded_jvm.h"
#include "http/http_pool.h"
#include "http/http_transfer.h"
#include "timer/timer_service.h"

namespace toviad_test {

int poll_timer_count() {
  // Asked of the timer service, which reads its table under its lock.
  int n = 0;
  for (int32_t id = 1; id <= AD_TIMER_COUNT; ++id) {
    if (toviad::timer::is_live(id, HttpTimerRoutine)) ++n;
  }
  return n;
}

bool wait_no_poll_timer(int timeout_ms) {
  long long end = now_ms() + timeout_ms;
  while (now_ms() < end) {
    if (poll_timer_count() == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // One last look, so a timer that went during the final sleep still counts, and a timeout of 0
  // checks once.
  return poll_timer_count() == 0;
}

void HttpClientTest::SetUpTestSuite() { start_jvm(); }

void HttpClientTest::SetUp() {
  ASSERT_NE(on_load_result(), 0);
  toviad::http::set_request_time_limit_ms(AD_HTTP_TIMEOUT_MS);
  recorder().clear();
}

void HttpClientTest::TearDown() {
  // Requests still open get their -10 callbacks here, on this thread; the next SetUp clears what
  // they record.
  ToviAd_HttpUnInit();
  toviad::http::set_request_time_limit_ms(AD_HTTP_TIMEOUT_MS);
  toviad::http::set_keep_alive_ms(-1);
}

}  // namespace toviad_test
