// The engine's part of the library's lifecycle.
#ifndef TOVIAD_ENGINE_ENGINE_LIFECYCLE_H
#define TOVIAD_ENGINE_ENGINE_LIFECYCLE_H

namespace toviad {
namespace engine {

// Shut-down of the engine with the HTTP client: waiting requests are
// dropped and everything they hold is released.
void engine_shutdown();

}  // namespace engine
}  // namespace toviad

#endif
