// Deliveries to the Java view, for the engine: like the exported
// notifications, but the view's global reference stays the caller's and
// the engine has decided already that the delivery may reach the view.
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
  NotDelivered,  // no view, no environment, not an AdView, or no Java classes
};

// The calls themselves; the caller has asked engine::delivery_may_reach.
// ToviAd_ADIF_DisplayStart(response data of record, code, flag). The view
// may call any native back (CALLS_VIEW, util/lock_table.h).
Delivery deliver_ad(const AdXmlData* record, int32_t code, int32_t flag,
                    jobject view) CALLS_VIEW;
// ToviAd_ADIF_DisplayStart(null, code, 0).
Delivery deliver_error(jobject view, int32_t code) CALLS_VIEW;
// ToviAd_ADIF_DisplayEndReportDone().
void display_end_done(jobject view) CALLS_VIEW;

}  // namespace host
}  // namespace toviad

#endif
