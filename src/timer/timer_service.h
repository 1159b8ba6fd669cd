// A question the library's own parts ask the timer service, answered under
// the table's lock (a look at the exported table itself would race with
// its writers).
#ifndef TOVIAD_TIMER_TIMER_SERVICE_H
#define TOVIAD_TIMER_TIMER_SERVICE_H

#include <stdint.h>

#include "ad_timer.h"
#include "util/lock_table.h"

namespace toviad {
namespace timer {

// True while timer_id names a timer of the current global block that was
// created with this callback and is not deleted.
bool is_live(int32_t timer_id, AdTimerCallback callback) EXCLUDES(toviad::locks::timer_table);

}  // namespace timer
}  // namespace toviad

#endif
