// The engine's part of a shut-down of the client.
#include "engine/engine_lifecycle.h"

#include "engine/disk_worker.h"
#include "engine/registries.h"
#include "engine/tracking.h"

namespace toviad {
namespace engine {

void engine_shutdown() {
  release_all_entries();
  drop_waiting_reports();
  // What the disk worker still holds (installs decided on, sweeps) is done
  // now: its timer went with the others.
  run_disk_jobs_now();
}

}  // namespace engine
}  // namespace toviad
