/* View and ad-location registries: three tables of 20 entries. Slot
   operations return an index (0..19) or -1. */
#ifndef TOVIAD_AD_REGISTRY_H
#define TOVIAD_AD_REGISTRY_H

#include <jni.h>
#include <stdint.h>
#include "ad_api.h"

#define AD_REGISTRY_SIZE 20

AD_EXTERN_C_BEGIN

/* What a cache timer needs to find its request again: the request's own
   code strings (not owned). */
typedef struct AdCacheTimerCtx {
  char* adlcode;
  char* tovicode;
} AdCacheTimerCtx;

/* Marks view as released by the Java side: the requests and display-end
   events of that view under way deliver nothing more to it; later requests
   of the view are delivered as usual. Returns the released-view entry that
   stands for the view while they are under way (one per view), or -1 when
   nothing of the view is under way (no mark is left) or the table is full
   (what is under way is still marked). */
AD_API int32_t ad_logic_release_resource(jobject view);
/* First free released-view entry, or -1. */
AD_API int32_t ADGetUnusedReleaseView(void);
/* First released-view entry of the same object as view, or -1 (also for a
   null view). */
AD_API int32_t ADGetUsedReleaseView(jobject view);
/* Clears a released-view entry; indices outside 0..19 are ignored. */
AD_API void ADMemsetReleaseView(int32_t index);
/* First free ad-location entry, or -1. */
AD_API int32_t ADGetUnusedADL(void);
/* Entry whose codes are these very strings (identity), or -1 (also when
   either is null). */
AD_API int32_t ADGetUsedADL(const char* adlcode, const char* tovicode);
/* First ad-location entry of the same view object, or -1. */
AD_API int32_t ADGetUsedADLobj(jobject view);
/* First free request-timer entry, or -1. */
AD_API int32_t ADGetUnusedObj(void);
/* First request-timer entry of the same view object, or -1. */
AD_API int32_t ADGetUsedObj(jobject view);

AD_EXTERN_C_END

#endif
