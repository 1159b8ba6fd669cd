// A request's cache timer: a view that waits for the network gets the
// cached ad when the answer is later than its time-out. The timer belongs
// to the request's cache-timer entry (registries.h); whichever path takes
// the entry out first decides what the view sees (delivery.h).
#ifndef TOVIAD_ENGINE_CACHE_TIMER_H
#define TOVIAD_ENGINE_CACHE_TIMER_H

#include <stdint.h>

#include "engine/request_ctx.h"

namespace toviad {
namespace engine {

// The request's cache timer of time_out ms: its entry first, then its
// timer. False when either cannot be had (the entry is then gone again).
bool arm_cache_timer(const RequestRef& request, int32_t time_out)
    EXCLUDES(request->deliver_lock);

// The cache timer of the request ran out: the entry (the one handle names,
// or with handle 0 the one with the request's codes) is taken out under the
// request's deliver_lock and the cached ad shown. A timer of the handle
// (timer_id) is deleted once, here.
void cache_time_out(const RequestRef& request, uintptr_t handle, int32_t timer_id)
    EXCLUDES(request->deliver_lock);

}  // namespace engine
}  // namespace toviad

#endif
