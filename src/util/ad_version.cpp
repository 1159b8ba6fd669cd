// The library's version.
#include "ad_settings.h"
#include "ad_util.h"

const char* ToviAd_Version(void) { return AD_SETTING_VERSION; }
