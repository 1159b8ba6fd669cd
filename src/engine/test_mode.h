// Test mode: fabricated test ads chosen by type, width and the clock, the
// URLs of the LAN test server's four test ad locations, and a request's
// test mode.
#ifndef TOVIAD_ENGINE_TEST_MODE_H
#define TOVIAD_ENGINE_TEST_MODE_H

#include <stdint.h>

#include <string>

#include "ad_record.h"
#include "engine/request_ctx.h"

namespace toviad {
namespace engine {

// The nine-character name of every fabricated ad.
extern const char kTestAdName[];

// The fields of one fabricated ad that differ between the test ads (target
// and texts null when absent).
struct TestAd {
  int32_t category;
  int32_t type;          // of group 1
  const char* target;    // of group 1
  const char* text;
  int32_t width;
  int32_t height;
  const char* file;      // a bare file name that the view resolves
};

// The rotating ads' k: the clock reading's low 32 bits, unsigned, modulo
// count.
uint32_t rotation_index(int64_t now_ms, uint32_t count);

// The test ad for an ad type, a requested width and a clock reading: the
// fixed ads of types 1 to 3, the banner set (width 480) or the full set for
// types 0 and 4, and an empty ad (only result and name) for any other type.
const TestAd& test_ad_for(int32_t ad_type, int32_t width, int64_t now_ms);

// The ad as a zeroed ad record with result "true", the test name and the
// ad's fields (heap copies), or null without memory.
AdXmlData* make_test_record(const TestAd& ad);

// The test location asked for: 4 picks one from the clock's two lowest
// bits; any other value stays as it is.
int32_t test_location_for(int32_t location, int64_t now_ms);

// The test server's URL for a test location 0 to 3 ("" for any other):
// origin, "/ad?tovicode=", the test publisher code, "&adlcode=", the
// location's code, "&fmt=xml".
std::string test_server_url(const std::string& origin, int32_t location);

// The test server's origin: value when it is an "http://" or "https://" URL of at most
// AD_SETTING_TEST_SERVER_MAX bytes without blanks or control bytes, with one
// trailing '/' removed; else fallback.
std::string choose_test_server(const char* value, const char* fallback);

// The origin this process uses (the environment's, read once at load, or
// the build setting).
const std::string& test_server_origin();

// The test mode of a request (its codes were checked): fabricated ads, or a
// request to the LAN test server. now_ms is the clock reading that picks
// the rotating ads.
void run_test_mode(RequestRef request, int32_t net_mode, int32_t ad_type, int32_t width,
                   int64_t now_ms) EXCLUDES(request->deliver_lock);

}  // namespace engine
}  // namespace toviad

#endif
