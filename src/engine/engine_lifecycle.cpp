// The engine's part of a shut-down of the client.
#include "engine/engine_flow.h"
#include "engine/registries.h"
#include "engine/tracking.h"

namespace toviad {
namespace engine {

void engine_shutdown() {
  release_all_entries();
  drop_waiting_reports();
}

}  // namespace engine
}  // namespace toviad
