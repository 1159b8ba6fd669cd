/* Timer service: up to 50 numbered timers driven by Java timers, kept in
   the timer table at the start of the global memory block. */
#ifndef TOVIAD_AD_TIMER_H
#define TOVIAD_AD_TIMER_H

#include <jni.h>
#include <stdint.h>
#include "ad_api.h"
#include "ad_global_mem.h"

AD_EXTERN_C_BEGIN

/* Ids and ticks.
   A timer's id, as C callers and callbacks see it, is its entry's index + 1
   (1..50, reused by the next creation on the entry). The Java side is given
   another int for the same timer: index + 1 + 50 * ticket, where the ticket
   (1 .. 41999999) changes at every creation on the entry. It is the only
   thing a Java tick brings back, and java.util.Timer.cancel() does not stop
   a tick that has already begun, so a late tick of a deleted timer can
   arrive after a new timer took its entry: the ticket tells them apart, and
   the tick is dropped. A tick whose ticket matches but that comes before
   the timer's first tick is due (creation time + ms on the steady clock,
   less 1.5 ms for java.util.Timer's whole-millisecond wall clock) is
   dropped too; this also covers a ticket met again after 42 million
   creations on one entry. The signatures stay CreateTimer(int id, int ms,
   Object task) and ad_utils_timer_handler(int id): a Java half needs no
   change as long as it passes back the id it was given.
   Ids 1..50 given to ad_TimerHandler directly (native callers) dispatch the
   entry's current timer at once, without either check. */

/* Creates a timer whose first tick comes after ms milliseconds and which then
   ticks every ms. Returns its id (1..50, lowest free first), 0 when all 50
   are taken or no global block exists, -1 when the Java timer was not made. */
AD_API int32_t ad_create_timer(int32_t ms, AdTimerCallback callback, void* user_data);
/* Deletes a timer; id 0 or an id no entry holds is ignored. Called outside
   any timer callback, it returns only after a callback of that timer running
   on another thread has returned (so hold no lock that callback takes);
   called from inside a timer callback, it never waits. */
AD_API void ad_delete_timer(int32_t timer_id);
/* Native of Ad_Utils.ad_utils_timer_handler(int): dispatches one tick. */
AD_API void JNICALL jni_ad_utils_timer_handler(JNIEnv* env, jclass cls, jint timer_id);
/* Dispatches one tick: timer_id is a Java id (above 50) or a C id (1..50),
   see above. The callback gets the C id. Ids below 1, free entries, and
   Java ids of another creation or early for theirs are ignored. */
AD_API void ad_TimerHandler(JNIEnv* env, jclass cls, jint timer_id);
/* Asks the Java side for a started java.util.Timer that ticks with
   timer_id (the Java id, see above); global reference or null. */
AD_API jobject ad_create_jtimer(int32_t timer_id, int32_t ms);
/* Cancels and releases the Java timer of the entry at index (0-based). */
AD_API void ad_delete_jtimer(int32_t index);
/* Start of the timer table, or null without a global block. */
AD_API AdTimerEntry* ad_get_global_timer_mem(void);

AD_EXTERN_C_END

#endif
