// What the JVM client tests add to recorder.h: a fixture that starts the
// embedded JVM (real Java timers, Ad_FileSys for file names) and shuts the
// client down after each case, and a look at the poll timers.
#ifndef TOVIAD_TEST_HTTP_CLIENT_FIXTURE_H
#define TOVIAD_TEST_HTTP_CLIENT_FIXTURE_H

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ad_http.h"
#include "recorder.h"

extern "C" void HttpTimerRoutine(int32_t timer_id, void* arg);

namespace toviad_test {

// Timer entries whose callback is the polling routine.
int poll_timer_count();
// Waits until no poll timer is left; false after timeout_ms.
bool wait_no_poll_timer(int timeout_ms);

class HttpClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  void SetUp() override;
  void TearDown() override;
};

}  // namespace toviad_test

#endif
