// The steps that the paths of an ad request share: deliveries to the
// request's view, cached delivery, and placing the request's HTTP requests.
//
// The view first, the disk after: a completion callback of the HTTP client
// (on its polling routine, under its lock) calls the view with what it has
// in memory (a fresh text ad, or a media ad whose file is complete under
// its final name) and leaves every read, sync and record switch of the
// cache, and every cached delivery, to the disk worker (disk_worker.h).
//
// Who decides: a request that waits for the network has one cache-timer
// entry. Whichever path takes that entry out first (the answer path showing
// a fresh ad or falling back, or the cache timer showing the cached ad)
// decides what the view sees, and takes it out before it delivers; only
// the taker deletes the timer and frees the timer context. Deliveries run
// under the request's deliver_lock; a taken entry is disposed of after that
// lock is released (deleting a timer waits for its running callback, which
// may be waiting for the lock).
#ifndef TOVIAD_ENGINE_ENGINE_FLOW_H
#define TOVIAD_ENGINE_ENGINE_FLOW_H

#include <stdint.h>

#include <string>

#include "ad_http.h"
#include "ad_record.h"
#include "engine/cache_store.h"
#include "engine/registries.h"
#include "engine/request_ctx.h"
#include "engine/request_decision.h"

namespace toviad {
namespace engine {

// The code a view gets when there is no ad to show.
constexpr int32_t kNoAd = -100;

// Shows an ad (code 0) or a failure code to the request's view, unless
// delivery_may_reach (registries.h) says no; the caller holds
// request.deliver_lock.
void show_ad_locked(RequestCtx& request, const AdXmlData& ad, int32_t flag)
    REQUIRES(request.deliver_lock);
// why, "" or "; ..." , ends the log line of a failure delivered.
void show_error_locked(RequestCtx& request, int32_t code, const char* why = "")
    REQUIRES(request.deliver_lock);

// Reads the location's cached ad and shows it, or -100; the caller holds
// request.deliver_lock and has taken the entry out already. It reads the
// cache: never under the HTTP client's lock (use show_cached_later there).
void show_cached_locked(RequestCtx& request) REQUIRES(request.deliver_lock);
// show_cached_locked on the disk worker, for a request whose entry (if it
// had one) the caller has taken out.
void show_cached_later(RequestRef request);
// Cached delivery: takes the request's entry out and disposes of it, then
// shows the cached ad (or -100) on the disk worker. A request without a
// view hears nothing and keeps its entry. With look_first, the location's
// look runs in the same disk job just before (alone when there is no
// view), sharing its reads.
void deliver_cached(RequestCtx& request, const Location* look_first = nullptr);
// The same for a request whose entry has the code strings adlcode and
// tovicode (a caller's, which the request holds copies of).
void deliver_cached(RequestCtx& request, const char* adlcode, const char* tovicode);

// Places a GET with the common header block (and the header lines extra,
// each ending CR LF) for the request, which the completion callback
// receives in pXml (one more reference to it). Returns the HTTP client's id
// or its negative code.
int32_t send_for_request(const std::string& url, const RequestRef& request, int32_t req_type,
                         AnswerFor answer_for, const char* download_path, AdHttpResultCb callback,
                         const std::string& extra = std::string());

// Completion of an ad request placed by send_for_request.
void on_ad_answer(AdHttpResult* result);
// Decides on a parsed answer (takes over the record).
void start_ad_data(RequestRef request, AdXmlData* record, AnswerFor answer_for);
// Completion of a media download.
void on_media_download(AdHttpResult* result);
// The end of a media download of the request, whichever door it came in
// by: code is the client's result; path, when code is AD_HTTP_OK, the
// complete file under a unique media name of the request's location;
// waiting tells that the request's cache-timer entry was taken out for this
// end (its view hears the ad, or the cached ad). slot is the location whose
// download the request holds ("" for none), given up when the file is kept
// or the download failed. Takes over the record. True when the file was
// taken on (the view shown first, then installed or kept as pending). v,
// when it holds a validator, is kept beside the media once it is installed.
bool media_downloaded(RequestRef request, AdXmlData* record, int32_t code, AnswerFor answer_for,
                      bool waiting, const std::string& path, const std::string& slot,
                      const MediaValidator& v = MediaValidator())
    EXCLUDES(request->deliver_lock);
// The cache timer of the request ran out: the entry (the one handle names,
// or with handle 0 the one with the request's codes) is taken out under the
// request's deliver_lock and the cached ad shown. A timer of the handle
// (timer_id) is deleted once, here.
void cache_time_out(const RequestRef& request, uintptr_t handle, int32_t timer_id)
    EXCLUDES(request->deliver_lock);
// True when the failed answer of result ends a wait: the request's entry
// is then taken out for answer_failed.
bool waits_for_answer(const AdHttpResult* result);
// The end of an ad request whose answer did not arrive whole; entry is the
// request's cache-timer entry, taken out for this end (empty: none).
// status is the answer's HTTP status (0: none).
void answer_failed(RequestRef request, int32_t code, int32_t status, AnswerFor answer_for,
                   ClaimedEntry entry);

// The test mode of a request (its codes were checked): fabricated ads, or a
// request to the LAN test server. now_ms is the clock reading that picks
// the rotating ads.
void run_test_mode(RequestRef request, int32_t net_mode, int32_t ad_type, int32_t width,
                   int64_t now_ms) EXCLUDES(request->deliver_lock);

// Shut-down of the engine with the HTTP client: waiting requests are
// dropped and everything they hold is released.
void engine_shutdown();

}  // namespace engine
}  // namespace toviad

#endif
