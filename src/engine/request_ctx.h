// What the paths of one ad request share: its two code strings (whose
// identity keys the request's cache-timer entry) and the view's global
// reference. The answer path, the cache-timer entry and every delivery hold
// a reference; the last one to let go frees the codes and deletes the view
// reference, exactly once, on whatever thread that is.
#ifndef TOVIAD_ENGINE_REQUEST_CTX_H
#define TOVIAD_ENGINE_REQUEST_CTX_H

#include <jni.h>

#include <atomic>
#include <mutex>
#include <string>

#include "ad_record.h"

namespace toviad {
namespace engine {

struct RequestCtx {
  std::atomic<int> refs{1};
  char* adlcode = nullptr;   // owned
  char* tovicode = nullptr;  // owned
  jobject view = nullptr;    // global reference, owned; may be null
  // Deliveries of one request run one at a time, in the order in which the
  // paths decided on them (a cached ad from the timer, then a text ad).
  // Held across the call into the view: no path of the same request is
  // started from inside that call.
  std::mutex deliver_lock;
  bool view_dropped = false;  // under deliver_lock: the view was released
  // The answer path's ad record while its media downloads, and the
  // location whose download it holds (empty: none).
  AdXmlData* record = nullptr;
  std::string download_key;
  std::string media_path;  // where the download goes once complete
};

// One counted reference to a request context. Move-only.
class RequestRef {
 public:
  RequestRef() = default;
  // A new context that takes over the two codes and the view reference.
  static RequestRef create(char* adlcode, char* tovicode, jobject view);
  // Takes over a reference that a raw pointer carried (user data).
  static RequestRef adopt(RequestCtx* ctx) {
    RequestRef r;
    r.ctx_ = ctx;
    return r;
  }
  RequestRef share() const;
  // A new reference to a context that someone else holds a reference to.
  static RequestRef share_of(RequestCtx* ctx);
  // Hands the reference over to a raw pointer (user data of a request).
  RequestCtx* release() {
    RequestCtx* c = ctx_;
    ctx_ = nullptr;
    return c;
  }
  void reset();

  ~RequestRef() { reset(); }
  RequestRef(RequestRef&& other) noexcept : ctx_(other.ctx_) { other.ctx_ = nullptr; }
  RequestRef& operator=(RequestRef&& other) noexcept {
    if (this != &other) {
      reset();
      ctx_ = other.ctx_;
      other.ctx_ = nullptr;
    }
    return *this;
  }
  RequestRef(const RequestRef&) = delete;
  RequestRef& operator=(const RequestRef&) = delete;

  RequestCtx* get() const { return ctx_; }
  RequestCtx* operator->() const { return ctx_; }
  RequestCtx& operator*() const { return *ctx_; }
  explicit operator bool() const { return ctx_ != nullptr; }

 private:
  RequestCtx* ctx_ = nullptr;
};

}  // namespace engine
}  // namespace toviad

#endif
