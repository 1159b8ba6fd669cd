// The ad-server request URL.
#ifndef TOVIAD_ENGINE_URL_COMPOSE_H
#define TOVIAD_ENGINE_URL_COMPOSE_H

#include <stdint.h>

#include <string>

namespace toviad {
namespace engine {

// The request's values as the URL uses them; null texts are left out.
struct AdQuery {
  const char* base = nullptr;  // a base URL that already ends inside a query, or null
  const char* tovicode = nullptr;
  const char* adlcode = nullptr;
  const char* version = nullptr;
  const char* format = nullptr;
  int32_t width = 0;
  int32_t height = 0;
  const char* user_id = nullptr;
  const char* phone_number = nullptr;
  const char* imei = nullptr;
  const char* imsi = nullptr;
  const char* longitude = nullptr;
  const char* latitude = nullptr;
  const char* content_provider = nullptr;
  const char* play_point = nullptr;
  int32_t is_cache = 0;
  int32_t on_wifi = 0;
};

// The URL: the base (or the default server's "/ad?"), tovicode and adlcode,
// then v, fmt, w, h, uid, pn, imei, imsi, long, lat, cp, pp, ic and nt;
// each value percent-encoded by util::kQueryValueKeeps.
std::string compose_ad_url(const AdQuery& query);

}  // namespace engine
}  // namespace toviad

#endif
