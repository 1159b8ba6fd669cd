/* View and ad-location registries. */
#ifndef TOVIAD_AD_REGISTRY_H
#define TOVIAD_AD_REGISTRY_H

#include <jni.h>
#include "ad_api.h"

AD_EXTERN_C_BEGIN

/* Marks view as released by the Java side: deliveries still under way for
   it are dropped. */
AD_API void ad_logic_release_resource(jobject view);

AD_EXTERN_C_END

#endif
