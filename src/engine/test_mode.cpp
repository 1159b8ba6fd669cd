// Test mode. Until the fabricated test ads and the test server arrive, a
// test request tells its view that there is no ad.
#include "ad_engine.h"
#include "ad_device.h"
#include "engine/ad_record_codec.h"
#include "engine/engine_flow.h"

namespace toviad {
namespace engine {

void run_test_mode(RequestRef request, int32_t /*net_mode*/, int32_t /*ad_type*/,
                   int32_t /*width*/, int64_t /*now_ms*/) {
  std::lock_guard<std::mutex> lock(request->deliver_lock);
  show_error_locked(*request, -100);
}

}  // namespace engine
}  // namespace toviad

using namespace toviad::engine;

extern "C" {

void AD_test_mode(int32_t intNetMode, int32_t intAdType, int32_t intWidth, int32_t /*intHeight*/,
                  jobject view, char* adlcode, char* tovicode) {
  RequestRef request = RequestRef::create(copy_text(adlcode), copy_text(tovicode), view);
  run_test_mode(std::move(request), intNetMode, intAdType, intWidth, ad_get_sys_time_ms());
}

void AD_test_net_mode(int32_t location, jobject view, char* adlcode, char* tovicode) {
  AD_test_mode(1, location, 0, 0, view, adlcode, tovicode);
}

}  // extern "C"
