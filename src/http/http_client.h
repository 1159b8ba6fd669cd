// The HTTP client's part in the library's shut-down.
#ifndef TOVIAD_HTTP_HTTP_CLIENT_H
#define TOVIAD_HTTP_HTTP_CLIENT_H

#include <stdint.h>

#include "ad_timer.h"

namespace toviad {
namespace http {

// Shuts the client down and frees the global block as one step: from its
// start until the block is gone, placements are refused with -10 (as they
// are while no global block exists), ToviAd_HttpUnInit ends every open
// request with -10, then the block is destroyed, then also() runs (the
// callers' own part of the shut-down, such as the engine's waiting requests),
// still inside the window, so that no restart (start_if_stopped) comes
// before it has finished. Not to be called from a completion or timer
// callback.
void shut_down_and_free_block(void (*also)() = nullptr);

// Starts the client again after a shut-down: makes a fresh global block
// (the timer table) when there is none and no shut-down is under way, so
// that timers and placements work again. A caller racing a shut-down still
// under way starts nothing: its placements are refused with -10 as those
// of any request that came before the shut-down. True when a block exists
// afterwards.
bool start_if_stopped();

// The cause behind the failure this thread is handling, in words
// (util/result_words.h): set while a completion callback with a failed
// result runs, and after ToviAd_SendHttpRequest refused a placement, when
// the client knows more than the code says ("connection refused", "storage
// full"); null otherwise. Static text.
const char* failure_detail();

// Wakes the polling routine, when it waits, to look at the slot table and
// the clock again (requests that waited for the trusted roots; tests that
// move the client's clock).
void wake_polling_routine();

#ifdef TOVIAD_TEST_SEAMS
// Test seams, only in the test build of the core.

// How long the polling routine stays after the last request ended
// (AD_SETTING_HTTP_POLL_IDLE_MS unless changed; 0: it ends with the last
// request).
int32_t poll_idle_ms();
void set_poll_idle_ms(int32_t ms);
#endif

// The timers the polling routine runs on: create (as ad_create_timer),
// remove (as ad_delete_timer) and live (as toviad::timer::is_live).
struct PollTimerService {
  int32_t (*create)(int32_t ms, AdTimerCallback callback, void* user_data);
  void (*remove)(int32_t timer_id);
  bool (*live)(int32_t timer_id, AdTimerCallback callback);
};
// Runs the routine on other timers (null: the library's timer service
// again), for test builds that drive the client without a Java side. Not
// exported; set it while no request is open.
void set_poll_timer_service(const PollTimerService* service);

}  // namespace http
}  // namespace toviad

#endif
