// One counted reference to a heap object shared by several paths (a
// request's, a display-end event's), handed through C user-data pointers.
// T carries the count as a public std::atomic<int> refs, 1 when made; the
// last reference to go deletes the object, whose destructor releases what it
// holds, on whatever thread that is. Move-only.
#ifndef TOVIAD_ENGINE_COUNTED_REF_H
#define TOVIAD_ENGINE_COUNTED_REF_H

#include <atomic>
#include <memory>
#include <utility>

namespace toviad {
namespace engine {

template <typename T>
class CountedRef {
 public:
  CountedRef() = default;
  // A new object holding the only reference.
  template <typename... Args>
  static CountedRef make(Args&&... args) {
    return adopt(std::make_unique<T>(std::forward<Args>(args)...).release());
  }
  // Takes over a reference that a raw pointer carried (user data).
  static CountedRef adopt(T* object) {
    CountedRef r;
    r.object_ = object;
    return r;
  }
  // A new reference to an object that someone else holds a reference to.
  static CountedRef share_of(T* object) {
    if (object != nullptr) object->refs.fetch_add(1, std::memory_order_relaxed);
    return adopt(object);
  }
  CountedRef share() const { return share_of(object_); }
  // Hands the reference over to a raw pointer (user data of a request).
  T* release() {
    T* object = object_;
    object_ = nullptr;
    return object;
  }
  void reset() {
    T* object = object_;
    object_ = nullptr;
    if (object != nullptr && object->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      std::unique_ptr<T> last(object);
    }
  }

  ~CountedRef() { reset(); }
  CountedRef(CountedRef&& other) noexcept : object_(other.object_) { other.object_ = nullptr; }
  CountedRef& operator=(CountedRef&& other) noexcept {
    if (this != &other) {
      reset();
      object_ = other.object_;
      other.object_ = nullptr;
    }
    return *this;
  }
  CountedRef(const CountedRef&) = delete;
  CountedRef& operator=(const CountedRef&) = delete;

  T* get() const { return object_; }
  T* operator->() const { return object_; }
  T& operator*() const { return *object_; }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  T* object_ = nullptr;
};

}  // namespace engine
}  // namespace toviad

#endif
