// The HTTP client's part in the library's shut-down.
#ifndef TOVIAD_HTTP_HTTP_CLIENT_H
#define TOVIAD_HTTP_HTTP_CLIENT_H

#include <stdint.h>

namespace toviad {
namespace http {

// Shuts the client down and frees the global block as one step: from its
// start until the block is gone, placements are refused with -10 (as they
// are while no global block exists), ToviAd_HttpUnInit ends every open
// request with -10, then the block is destroyed. Not to be called from a
// completion or timer callback.
void shut_down_and_free_block();

#ifdef TOVIAD_TEST_SEAMS
// Test seams, only in the test build of the core.
// Wakes the polling routine, when it waits, to look at the slot table and
// the clock again, for tests that move the client's clock.
void wake_polling_routine();

// How long the polling routine stays after the last request ended
// (AD_SETTING_HTTP_POLL_IDLE_MS unless changed; 0: it ends with the last
// request).
int32_t poll_idle_ms();
void set_poll_idle_ms(int32_t ms);
#endif

}  // namespace http
}  // namespace toviad

#endif
