// The end of a request context.
#include "engine/request_ctx.h"

#include <chrono>

#include "ad_util.h"
#include "engine/cache_store.h"
#include "engine/registries.h"
#include "host_bridge.h"

namespace toviad {
namespace engine {

int64_t request_clock_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

RequestCtx::RequestCtx(char* adl, char* tovi, jobject v)
    : adlcode(adl),
      tovicode(tovi),
      view_ref(jni::GlobalRef::adopt(v)),
      view(v),
      start_ms(request_clock_ms()) {
  placed = location_of(tovicode, adlcode, &location);
  gate.view = view;
  // gate.view is set first because a release can reach the gate as soon as it is registered; a
  // request without a view is never registered.
  if (view != nullptr) add_under_way(&gate);
}

RequestCtx::~RequestCtx() {
  // Runs before the members are destroyed, so the gate is unregistered while it and view_ref still
  // exist; the null test mirrors the constructor's.
  if (view != nullptr) remove_under_way(&gate);
  AD_xml_free_data(record);
  if (!download_key.empty()) end_download(download_key);
  ad_free(adlcode);
  ad_free(tovicode);
}

}  // namespace engine
}  // namespace toviad
