// Test mode: a view can be tried without the ad server. Local test ads are
// fabricated and handed straight to the view with the test flag; nothing is
// sent, cached or registered. A test-server request asks the LAN test
// server for one of four test ad locations; its answer takes the normal
// answer path into the cache directory of the caller's codes (having no
// cache-timer entry, a media answer becomes the pending replacement).
#include "engine/test_mode.h"

#include <cstdlib>
#include <cstring>

#include "ad_device.h"
#include "ad_engine.h"
#include "ad_settings.h"
#include "engine/ad_answer.h"
#include "engine/ad_record_codec.h"
#include "engine/ad_request.h"
#include "engine/delivery.h"
#include "util/ad_log.h"

namespace toviad {
namespace engine {

const char kTestAdName[] = "tovi test";
static_assert(sizeof(kTestAdName) - 1 == 9, "the test name has nine characters");

namespace {

constexpr int32_t kTestFlag = 1;
constexpr int32_t kBannerWidth = 480;
constexpr int32_t kFromClock = 4;

constexpr char kPhone[] = "10086";
constexpr char kWelcome[] = "welcome tovi ad!";

// Fixed test ads, by ad type 1 to 3.
const TestAd kFixedAds[] = {
    {1, 5, kPhone, kWelcome, 0, 0, nullptr},
    {2, 2, AD_SETTING_TEST_LINK_APP, nullptr, 0, 0, "testad3.flv"},
    {3, 5, kPhone, nullptr, 0, 0, "testad14.mp3"},
};
// Any other type outside 0 to 4.
const TestAd kEmptyAd = {0, 0, nullptr, nullptr, 0, 0, nullptr};

// Rotating ads for width 480 (types 0 and 4 alike).
const TestAd kBannerAds[] = {
    {0, 1, AD_SETTING_TEST_LINK_WEB, nullptr, 480, 72, "testad8.gif"},
    {0, 5, kPhone, nullptr, 480, 72, "testad9.gif"},
    {0, 5, kPhone, nullptr, 480, 72, "testad10.jpg"},
};
// Rotating ads for other widths: the first three for type 0, all six for 4.
const TestAd kFullAds[] = {
    {0, 1, AD_SETTING_TEST_LINK_WEB, nullptr, 430, 520, "testad11.png"},
    {0, 5, kPhone, nullptr, 430, 520, "testad12.png"},
    {0, 5, kPhone, nullptr, 430, 520, "testad13.png"},
    {2, 5, kPhone, nullptr, 0, 0, "testad3.flv"},
    {1, 5, kPhone, kWelcome, 0, 0, nullptr},
    {3, 5, kPhone, nullptr, 0, 0, "testad14.mp3"},
};

// Ad-location codes of the test locations 0 to 3.
const char* const kTestLocations[] = {"123456789", "1234567890", "12345678901",
                                      "123456789012"};

// Read when the library is loaded.
const std::string g_test_server =
    choose_test_server(std::getenv(AD_SETTING_TEST_SERVER_ENV), AD_SETTING_TEST_SERVER_URL);

bool copy_field(const char* from, char** to) {
  if (from == nullptr) return true;
  *to = copy_text(from);
  return *to != nullptr;
}

void request_test_server(RequestRef request, int32_t location, int64_t now_ms) {
  const std::string url = test_server_url(test_server_origin(), test_location_for(location, now_ms));
  // No cache-timer entry: the answer shows a text ad and keeps a media ad
  // as the pending replacement.
  if (send_for_request(url, request, 0, AnswerFor::WaitingView, nullptr, &on_ad_answer) < 0) {
    AD_LOGW("test mode: the test server request was refused; the cached ad is shown");
    deliver_cached(*request);
  }
}

}  // namespace

uint32_t rotation_index(int64_t now_ms, uint32_t count) {
  return static_cast<uint32_t>(static_cast<uint64_t>(now_ms)) % count;
}

const TestAd& test_ad_for(int32_t ad_type, int32_t width, int64_t now_ms) {
  if (ad_type >= 1 && ad_type <= 3) return kFixedAds[ad_type - 1];
  if (ad_type != 0 && ad_type != 4) return kEmptyAd;
  if (width == kBannerWidth) return kBannerAds[rotation_index(now_ms, 3)];
  return kFullAds[rotation_index(now_ms, ad_type == 0 ? 3 : 6)];
}

AdXmlData* make_test_record(const TestAd& ad) {
  AdXmlData* record = new_record();
  if (record == nullptr) return nullptr;
  record->category = ad.category;
  record->group[0].type = ad.type;
  record->width = ad.width;
  record->height = ad.height;
  if (copy_field("true", &record->result) && copy_field(kTestAdName, &record->name) &&
      copy_field(ad.target, &record->group[0].target) && copy_field(ad.text, &record->text) &&
      copy_field(ad.file, &record->filePath)) {
    return record;
  }
  AD_xml_free_data(record);
  return nullptr;
}

int32_t test_location_for(int32_t location, int64_t now_ms) {
  if (location != kFromClock) return location;
  return static_cast<int32_t>(static_cast<uint64_t>(now_ms) & 3u);
}

std::string test_server_url(const std::string& origin, int32_t location) {
  if (location < 0 || location > 3) return std::string();
  return origin + "/ad?tovicode=" + AD_SETTING_TEST_TOVICODE + "&adlcode=" +
         kTestLocations[location] + "&fmt=xml";
}

std::string choose_test_server(const char* value, const char* fallback) {
  if (value == nullptr) return fallback;
  const size_t len = std::strlen(value);
  size_t scheme_len = 0;
  for (const char* scheme : {"http://", "https://"}) {
    if (std::strncmp(value, scheme, std::strlen(scheme)) == 0) scheme_len = std::strlen(scheme);
  }
  if (scheme_len == 0 || len <= scheme_len || len > AD_SETTING_TEST_SERVER_MAX) return fallback;
  for (size_t i = 0; i < len; ++i) {
    const unsigned char c = static_cast<unsigned char>(value[i]);
    if (c <= 0x20 || c == 0x7f) return fallback;
  }
  std::string origin(value, len);
  if (origin.back() == '/') origin.pop_back();
  if (origin.size() <= scheme_len) return fallback;
  return origin;
}

const std::string& test_server_origin() { return g_test_server; }

void run_test_mode(RequestRef request, int32_t net_mode, int32_t ad_type, int32_t width,
                   int64_t now_ms) {
  if (net_mode == 1) {
    request_test_server(std::move(request), ad_type, now_ms);
    return;
  }
  AdXmlData* record = make_test_record(test_ad_for(ad_type, width, now_ms));
  util::MutexLock lock(request->deliver_lock);
  if (record == nullptr) {
    AD_LOGE("test mode: no memory for a test ad; nothing is delivered");
    show_error_locked(*request, kNoAd);
    return;
  }
  show_ad_locked(*request, *record, kTestFlag);
  AD_xml_free_data(record);
}

}  // namespace engine
}  // namespace toviad

using namespace toviad::engine;

extern "C" {

void AD_test_mode(int32_t intNetMode, int32_t intAdType, int32_t intWidth, int32_t /*intHeight*/,
                  jobject view, char* adlcode, char* tovicode) {
  // The codes stay the caller's; the request holds copies and the view.
  RequestRef request = RequestRef::make(copy_text(adlcode), copy_text(tovicode), view);
  run_test_mode(std::move(request), intNetMode, intAdType, intWidth, ad_get_sys_time_ms());
}

void AD_test_net_mode(int32_t location, jobject view, char* adlcode, char* tovicode) {
  RequestRef request = RequestRef::make(copy_text(adlcode), copy_text(tovicode), view);
  request_test_server(std::move(request), location, ad_get_sys_time_ms());
}

}  // extern "C"
