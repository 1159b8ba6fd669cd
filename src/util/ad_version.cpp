// The library's version, set by the build (the project version in
// CMakeLists.txt).
#include "ad_util.h"

#ifndef TOVIAD_VERSION
#error "TOVIAD_VERSION is set by the build"
#endif

const char* ToviAd_Version(void) { return TOVIAD_VERSION; }
