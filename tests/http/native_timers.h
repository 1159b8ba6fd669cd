// Timers for the polling routine without a Java side: each one a thread
// that calls its callback again and again (a java.util.Timer with a period
// of 0 or 1 ms does the same), so that the whole client runs in a test
// program with no JVM (the cross builds under qemu included). A fixture
// installs them with toviad::http::set_poll_timer_service and a global
// block, and takes both away after each case.
#ifndef TOVIAD_TEST_HTTP_NATIVE_TIMERS_H
#define TOVIAD_TEST_HTTP_NATIVE_TIMERS_H

#include <gtest/gtest.h>

namespace toviad_test {

// Installs the native timers and a global block.
void use_native_timers();
// Shuts the client down, joins every timer thread, takes the block away and
// gives the client its library timers back.
void drop_native_timers();
// Poll timers alive now.
int native_timer_count();

class NativeClientTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
};

}  // namespace toviad_test

#endif
