// Process-wide state that is never destroyed: Java timer threads may still
// run library code while the process exits, after static destructors ran.
#ifndef TOVIAD_UTIL_IMMORTAL_H
#define TOVIAD_UTIL_IMMORTAL_H

#include <new>
#include <utility>

namespace toviad {
namespace util {

// A T built in place at static initialisation and never destroyed.
template <typename T>
class Immortal {
 public:
  template <typename... Args>
  explicit Immortal(Args&&... args) {
    ::new (static_cast<void*>(&storage_)) T(std::forward<Args>(args)...);
  }
  T& get() { return *std::launder(reinterpret_cast<T*>(&storage_)); }

 private:
  alignas(T) unsigned char storage_[sizeof(T)];
};

}  // namespace util
}  // namespace toviad

#endif
