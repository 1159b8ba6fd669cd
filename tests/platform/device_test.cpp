// Device, network-state and clock services.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <ctime>

#include "ad_device.h"
#include "embedded_jvm.h"
#include "jvm_test_env.h"

namespace {

// The setting is kept on the Java side, so it outlasts one call and can be read back through the C
// service.
void set_wifi(bool on) {
  host_test::call_static_void(toviad_test::env(), "com/tovi/ad/Ad_Utils", "setWiFi", "(Z)V",
                              on ? JNI_TRUE : JNI_FALSE);
}

TEST(Device, WifiFollowsTheJavaSide) {
  set_wifi(false);
  EXPECT_EQ(ad_sys_onwifi(), 0);
  set_wifi(true);
  EXPECT_EQ(ad_sys_onwifi(), 1);
}

TEST(Device, ClockIsWallClockMilliseconds) {
  auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
  // The reading sits between two others of the same clock, so the bounds need no tolerance.
  int64_t ms = ad_get_sys_time_ms();
  auto after = std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
  // 2^31 ms is about 25 days after the 1970 epoch, so a current time is far above it, while a
  // value cut to a signed 32-bit int could not be.
  EXPECT_GT(ms, int64_t{1} << 31) << "no 32-bit truncation";
  EXPECT_GE(ms, before);
  EXPECT_LE(ms, after);
}

TEST(Device, DateTimeHasTheFullYearAndAZeroBasedMonth) {
  AdDateTime dt;
  // The 0x55 fill makes a field that the call leaves unwritten show up, reserved included.
  std::memset(&dt, 0x55, sizeof(dt));
  std::time_t now = std::time(nullptr);
  ad_get_date_time(&dt);
  struct tm local;
  localtime_r(&now, &local);
  EXPECT_EQ(dt.year, local.tm_year + 1900);
  EXPECT_EQ(dt.month, local.tm_mon);
  EXPECT_GE(dt.month, 0);
  EXPECT_LE(dt.month, 11);
  EXPECT_EQ(dt.day, local.tm_mday);
  EXPECT_EQ(dt.hour, local.tm_hour);
  EXPECT_EQ(dt.reserved, 0);
}

TEST(Device, FixedHooks) {
  char imei[16], imsi[16];
  std::memset(imei, '#', sizeof(imei));
  std::memset(imsi, '#', sizeof(imsi));
  EXPECT_EQ(ad_sys_get_imei(imei), 1);
  EXPECT_EQ(ad_sys_get_imsi(imsi), 1);
  EXPECT_STREQ(imei, "imei4321");
  EXPECT_STREQ(imsi, "imsi5678");
  // The eight characters and their terminator take indexes 0 to 8, so index 9 is the first that
  // must keep its fill.
  EXPECT_EQ(imei[9], '#') << "9 bytes with the terminator";
  EXPECT_EQ(ad_sys_install_app(), 1);
  EXPECT_EQ(ad_sys_start_browser(), 0);
}

}  // namespace
