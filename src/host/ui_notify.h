// Deliveries to the Java view: the engine's view sink (engine/view_sink.h)
// is implemented here, beside the exported notifications.
#ifndef TOVIAD_HOST_UI_NOTIFY_H
#define TOVIAD_HOST_UI_NOTIFY_H

#include "engine/view_sink.h"

namespace toviad {
namespace host {

using engine::view_sink::Delivery;

}  // namespace host
}  // namespace toviad

#endif
