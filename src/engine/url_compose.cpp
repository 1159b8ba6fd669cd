// Composition of the ad-server request URL. The base URL is taken as it
// stands; every value inserted after it is encoded so that it cannot end
// its key early, start a fragment, or make the request line unsendable.
#include "engine/url_compose.h"

#include <cstdio>

#include "ad_settings.h"
#include "util/percent_encode.h"

namespace toviad {
namespace engine {

namespace {

void append_query_value(std::string* out, const char* value) {
  util::append_percent_encoded(out, value, util::kQueryValueKeeps);
}

void append_key(std::string* out, const char* key, const char* value) {
  if (value == nullptr) return;
  *out += key;
  append_query_value(out, value);
}

void append_number(std::string* out, const char* key, int32_t value) {
  char digits[16];
  std::snprintf(digits, sizeof(digits), "%d", static_cast<int>(value));
  *out += key;
  *out += digits;
}

}  // namespace

std::string compose_ad_url(const AdQuery& q) {
  std::string url;
  url.reserve(256);
  if (q.base != nullptr) {
    url = q.base;
    url += "&tovicode=";
  } else {
    url = "http://" AD_SETTING_AD_SERVER_HOST "/ad?tovicode=";
  }
  append_query_value(&url, q.tovicode);
  url += "&adlcode=";
  append_query_value(&url, q.adlcode);
  append_key(&url, "&v=", q.version);
  append_key(&url, "&fmt=", q.format);
  if (q.width != 0) append_number(&url, "&w=", q.width);
  if (q.height != 0) append_number(&url, "&h=", q.height);
  append_key(&url, "&uid=", q.user_id);
  append_key(&url, "&pn=", q.phone_number);
  append_key(&url, "&imei=", q.imei);
  append_key(&url, "&imsi=", q.imsi);
  append_key(&url, "&long=", q.longitude);
  append_key(&url, "&lat=", q.latitude);
  append_key(&url, "&cp=", q.content_provider);
  append_key(&url, "&pp=", q.play_point);
  append_number(&url, "&ic=", q.is_cache);
  append_number(&url, "&nt=", q.on_wifi);
  return url;
}

}  // namespace engine
}  // namespace toviad
