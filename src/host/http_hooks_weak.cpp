// Stand-ins for the HTTP client's start and stop hooks, used only while the
// client's own definitions are not linked in; any real definition wins.
#include "ad_http.h"

extern "C" {

__attribute__((weak)) void ToviAd_HttpUnInit(void) {}

__attribute__((weak)) void* ToviAd_adaptor_http_init(void* p) { return p; }

}  // extern "C"
