// Deliveries to the Java view, for the engine: like the exported
// notifications, but the view's global reference stays the caller's.
#ifndef TOVIAD_HOST_UI_NOTIFY_H
#define TOVIAD_HOST_UI_NOTIFY_H

#include <jni.h>
#include <stdint.h>

#include "ad_record.h"
#include "util/lock_table.h"

namespace toviad {
namespace host {

enum class Delivery {
  Delivered,     // the view's ToviAd_ADIF_DisplayStart was called
  DeliveredThenReleased,  // called, and the view was released during the call
  Dropped,       // the view was marked released: its mark is cleared, no call
  NotDelivered,  // no view, no environment, not an AdView, or no Java classes
};

// ToviAd_ADIF_DisplayStart(response data of record, code, flag). The view
// may call any native back (CALLS_VIEW, util/lock_table.h).
Delivery deliver_ad(const AdXmlData* record, int32_t code, int32_t flag,
                    jobject view) CALLS_VIEW;
// ToviAd_ADIF_DisplayStart(null, code, 0).
Delivery deliver_error(jobject view, int32_t code) CALLS_VIEW;

}  // namespace host
}  // namespace toviad

#endif
