/* The process-wide global memory block: the timer table (ad_timer.h), then
   the work area where URL formatting keeps its buffers. One block at a
   time; its handle is null while there is none. */
#ifndef TOVIAD_AD_GLOBAL_MEM_H
#define TOVIAD_AD_GLOBAL_MEM_H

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

/* New zero-filled global block, or null. Does not store it. */
AD_API AdGlobalMem* ad_global_mem_create(void);
/* Frees the current global block, if any, and clears the handle; its
   timers are stopped first (the timer service's part, src/timer). */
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
