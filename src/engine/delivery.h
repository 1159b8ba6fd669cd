// Deliveries to a request's view: an ad, a failure code, and the cached
// delivery (the location's last good ad, or -100).
//
// The view first, the disk after: a completion callback of the HTTP client
// (on its polling routine, under none of its locks) calls the view with
// what it has in memory (a fresh text ad, or a media ad whose file is
// complete under its final name) and leaves every read, sync and record
// switch of the cache, and every cached delivery, to the disk worker
// (disk_worker.h).
//
// Who decides: a request that waits for the network has one cache-timer
// entry. Whichever path takes that entry out first (the answer path showing
// a fresh ad or falling back, or the cache timer showing the cached ad)
// decides what the view sees, and takes it out before it delivers; only
// the taker deletes the timer and frees the timer context. Deliveries run
// under the request's deliver_lock; a taken entry is disposed of after that
// lock is released (deleting a timer waits for its running callback, which
// may be waiting for the lock).
#ifndef TOVIAD_ENGINE_DELIVERY_H
#define TOVIAD_ENGINE_DELIVERY_H

#include <stdint.h>

#include "ad_engine.h"
#include "ad_record.h"
#include "engine/request_ctx.h"

namespace toviad {
namespace engine {

// The code a view gets when there is no ad to show.
constexpr int32_t kNoAd = AD_NO_AD;

// Shows an ad (code 0) or a failure code to the request's view, unless
// delivery_may_reach (registries.h) says no.
void show_ad_locked(RequestCtx& request, const AdXmlData& ad, int32_t flag)
    REQUIRES(request.deliver_lock);
// why, "" or "; ..." , ends the log line of a failure delivered.
void show_error_locked(RequestCtx& request, int32_t code, const char* why = "")
    REQUIRES(request.deliver_lock);

// Reads the location's cached ad and shows it, or -100, for a request whose
// entry (if it had one) the caller has taken out. It reads the cache: never
// on the HTTP client's polling routine (use show_cached_later there).
void show_cached_locked(RequestCtx& request) REQUIRES(request.deliver_lock);
// show_cached_locked on the disk worker (nothing for a request without a
// view).
void show_cached_later(RequestRef request);

// What a cached delivery does when the request's entry was gone already.
enum class IfGone {
  // The view gets the cached ad all the same: an answer refused or failed
  // after the cache timer's delivery shows the cached ad again.
  ShowCached,
  // Nothing: the path that took the entry out has decided.
  ShowNothing,
};

// Cached delivery: takes the request's cache-timer entry out and disposes of
// it, then shows the cached ad (or -100) on the disk worker, also when the
// entry was gone unless if_gone says otherwise. A request without a view
// hears nothing. With look_first, the location's look runs in the same
// disk job just before (alone when nothing is shown), sharing its reads.
// True when the entry was there.
bool deliver_cached(RequestCtx& request, IfGone if_gone = IfGone::ShowCached,
                    bool look_first = false);
// The same for the entry whose code strings are adlcode and tovicode (a
// caller's, of which the request holds copies).
bool deliver_cached_for(RequestCtx& request, const char* adlcode, const char* tovicode,
                        IfGone if_gone = IfGone::ShowCached);

}  // namespace engine
}  // namespace toviad

#endif
