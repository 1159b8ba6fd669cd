// A request's cache timer: armed by the request path, fired on a Java
// timer thread, and the exported timer callback (which a caller may also
// arm with its own context).
#include "engine/cache_timer.h"

#include "ad_engine.h"
#include "ad_registry.h"
#include "ad_timer.h"
#include "engine/delivery.h"
#include "engine/engine_log.h"
#include "engine/registries.h"
#include "util/ad_log.h"

namespace toviad {
namespace engine {

bool arm_cache_timer(const RequestRef& request, int32_t time_out) {
  const uintptr_t handle = take_cache_timer_entry(request);
  if (handle == 0) return false;
  {
    util::MutexLock lock(request->deliver_lock);
    request->wait_ms = time_out;
  }
  const int32_t id =
      ad_create_timer(time_out, AD_req_cache_timer_cb, reinterpret_cast<void*>(handle));
  if (id > 0) {
    // A timer that fired at once has taken its entry out and deleted itself.
    set_cache_timer_id(handle, id);
    return true;
  }
  AD_LOGE("engine: location %.64s: no cache timer could be made (%s); the cached ad is shown now",
          log_location(*request),
          id == 0 ? "all 50 timers are taken, or the library is shut down"
                  : "the Java side made no timer");
  claim_entry_by_handle(handle);  // disposed of here; there is no timer to delete
  return false;
}

void cache_time_out(const RequestRef& request, uintptr_t handle, int32_t timer_id) {
  ClaimedEntry entry;
  util::MutexLock lock(request->deliver_lock);
  entry = handle != 0 ? claim_entry_by_handle(handle) : claim_entry_of(request.get());
  if (!entry) return;
  if (handle != 0) {
    // The timer that fired deletes itself, once; the entry's disposal must
    // not delete the id again.
    entry.forget_timer();
    ad_delete_timer(timer_id);
  }
  AD_LOGW("engine: location %.64s: no answer within %d ms; the cached ad is shown",
          log_location(*request), static_cast<int>(request->wait_ms));
  show_cached_locked(*request);
}

}  // namespace engine
}  // namespace toviad

using namespace toviad::engine;

extern "C" void AD_req_cache_timer_cb(int32_t timer_id, void* context) {
  if (!is_entry_handle(context)) {
    // A caller's own timer context: the very code strings of a request's
    // entry. The caller's timer is deleted here; the entry's own timer goes
    // with the entry.
    ad_delete_timer(timer_id);
    auto* ctx = static_cast<AdCacheTimerCtx*>(context);
    if (ctx == nullptr) return;
    RequestRef request = request_with_codes(ctx->adlcode, ctx->tovicode);
    if (request) cache_time_out(request, 0, timer_id);
    return;
  }
  const auto handle = reinterpret_cast<uintptr_t>(context);
  // No request: its entry was taken out by the answer path, which deletes
  // this timer.
  RequestRef request = request_of_handle(handle);
  if (request) cache_time_out(request, handle, timer_id);
}
