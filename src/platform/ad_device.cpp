// Device, network-state and clock services.
#include "ad_device.h"

#include <sys/time.h>

#include <cstring>
#include <ctime>

#include "jni/jni_support.h"

extern "C" {

int32_t ad_sys_onwifi(void) {
  // Java out of reach counts as Wi-Fi.
  toviad::jni::JavaCall call(toviad::jni::JMethod::UtilsOnWiFiNetwork);
  jboolean wifi = JNI_TRUE;
  // A failed class or method lookup and an exception thrown in Java both end here, with wifi left
  // as it was set.
  if (!call.call_static_boolean(&wifi)) return 1;
  return wifi == JNI_TRUE ? 1 : 0;
}

// Reads the wall clock, so the value can jump when the system time is changed.
int64_t ad_get_sys_time_ms(void) {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  // Seconds are widened before the multiplication, so a 32-bit time_t cannot overflow;
  // microseconds are cut, not rounded: 5 s and 1999 us give 5001.
  return static_cast<int64_t>(tv.tv_sec) * 1000 + static_cast<int64_t>(tv.tv_usec) / 1000;
}

void ad_get_date_time(AdDateTime* out) {
  if (out == nullptr) return;
  std::time_t now = std::time(nullptr);
  struct tm local;
  std::memset(&local, 0, sizeof(local));
  localtime_r(&now, &local);
  out->year = local.tm_year + 1900;
  // The month stays zero-based although the year is made full: January 2024 gives year 2024, month
  // 0.
  out->month = local.tm_mon;
  out->day = local.tm_mday;
  out->hour = local.tm_hour;
  out->minute = local.tm_min;
  out->second = local.tm_sec;
  out->reserved = 0;
}

int32_t ad_sys_get_imei(char* buffer) {
  // Copies nine bytes, terminator included, so the buffer must hold that many.
  if (buffer != nullptr) std::memcpy(buffer, "imei4321", sizeof("imei4321"));
  return 1;
}

int32_t ad_sys_get_imsi(char* buffer) {
  if (buffer != nullptr) std::memcpy(buffer, "imsi5678", sizeof("imsi5678"));
  return 1;
}

int32_t ad_sys_install_app(void) { return 1; }
int32_t ad_sys_start_browser(void) { return 0; }
void ad_sys_send_get_imei_req(void) {}
void ad_sys_send_get_imsi_req(void) {}
void ad_sys_screen_light_on(void) {}
void ad_sys_screen_light_off(void) {}
void ad_sys_get_machineid(void) {}
void ad_sys_launch_exe(void) {}
void ad_add_bookmark(void) {}

}  // extern "C"
