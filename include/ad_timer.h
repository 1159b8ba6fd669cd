/* Timer service: up to 50 numbered timers driven by Java timers, and the
   process-wide global memory block whose first part is the timer table. */
#ifndef TOVIAD_AD_TIMER_H
#define TOVIAD_AD_TIMER_H

#include <jni.h>
#include <stdint.h>
#include "ad_api.h"

#define AD_TIMER_COUNT 50
#define AD_GLOBAL_MEM_SIZE 15564
#define AD_MM_GLOBAL_POS 11428

AD_EXTERN_C_BEGIN

/* Callback of a timer tick: the timer id and the user data given at creation. */
typedef void (*AdTimerCallback)(int32_t timer_id, void* user_data);

/* One timer; free when callback is null. */
typedef struct AdTimerEntry {
  int32_t timer_id;        /* index + 1 while taken, 0 when free */
  AdTimerCallback callback;
  void* user_data;         /* handed to the callback, not owned */
  jobject jtimer;          /* global reference to the java.util.Timer, or null */
} AdTimerEntry;

/* The global memory block: the timer table, then the work area. */
typedef struct AdGlobalMem {
  AdTimerEntry timers[AD_TIMER_COUNT];
  unsigned char process_mem[AD_GLOBAL_MEM_SIZE - AD_TIMER_COUNT * sizeof(AdTimerEntry)];
} AdGlobalMem;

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
/* Dispatches one tick of timer_id; ids outside 1..50 and free entries are ignored. */
AD_API void ad_TimerHandler(JNIEnv* env, jclass cls, jint timer_id);
/* Asks the Java side for a started java.util.Timer; global reference or null. */
AD_API jobject ad_create_jtimer(int32_t timer_id, int32_t ms);
/* Cancels and releases the Java timer of the entry at index (0-based). */
AD_API void ad_delete_jtimer(int32_t index);
/* Start of the timer table, or null without a global block. */
AD_API AdTimerEntry* ad_get_global_timer_mem(void);

/* New zero-filled global block, or null. Does not store it. */
AD_API AdGlobalMem* ad_global_mem_create(void);
/* Frees the current global block, if any, and clears the handle. */
AD_API void ad_global_mem_destroy(void);
/* Stores the handle of the global block; returns it. */
AD_API AdGlobalMem* ad_set_global_mem(AdGlobalMem* block);
/* The handle of the global block, or null. */
AD_API AdGlobalMem* ad_get_global_mem(void);
AD_API AdGlobalMem* ad_set_global_mem_wrap(AdGlobalMem* block);
AD_API AdGlobalMem* ad_get_global_mem_wrap(void);
/* Address of the work area of the global block, or null. */
AD_API void* ad_process_get_global_mem(void);
/* Address 11428 bytes from the start of the global block, or null. */
AD_API void* ad_get_mm_global_pos(void);

AD_EXTERN_C_END

#endif
