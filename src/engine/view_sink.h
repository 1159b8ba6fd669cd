// Where the engine delivers to a view: the engine names these calls and
// src/host implements them (host/ui_notify.cpp), so that the engine needs
// nothing of the host. The view's global reference stays the caller's, and
// the engine has decided already that the delivery may reach the view
// (delivery_may_reach, registries.h).
#ifndef TOVIAD_ENGINE_VIEW_SINK_H
#define TOVIAD_ENGINE_VIEW_SINK_H

#include <jni.h>
#include <stdint.h>

#include "ad_record.h"
#include "util/lock_table.h"

namespace toviad {
namespace engine {
namespace view_sink {

enum class Delivery {
  Delivered,     // the view's ToviAd_ADIF_DisplayStart was called
  NotDelivered,  // no view, no environment, not an AdView, or no Java classes
};

// ToviAd_ADIF_DisplayStart(response data of record, code, flag). The view
// may call any native back (CALLS_VIEW, util/lock_table.h).
Delivery deliver_ad(const AdXmlData* record, int32_t code, int32_t flag,
                    jobject view) CALLS_VIEW;
// ToviAd_ADIF_DisplayStart(null, code, 0).
Delivery deliver_error(jobject view, int32_t code) CALLS_VIEW;
// ToviAd_ADIF_DisplayEndReportDone().
void display_end_done(jobject view) CALLS_VIEW;

}  // namespace view_sink
}  // namespace engine
}  // namespace toviad

#endif
