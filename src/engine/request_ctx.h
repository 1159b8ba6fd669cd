// What the paths of one ad request share: its two code strings (whose
// identity keys the request's cache-timer entry), the location they name
// and the view's global reference. The answer path, the cache-timer entry and every delivery hold
// a reference; the last one to let go frees the codes and deletes the view
// reference, exactly once, on whatever thread that is.
#ifndef TOVIAD_ENGINE_REQUEST_CTX_H
#define TOVIAD_ENGINE_REQUEST_CTX_H

#include <jni.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "ad_record.h"
#include "engine/cache_store.h"
#include "engine/counted_ref.h"
#include "jni/jni_support.h"
#include "util/lock_table.h"

namespace toviad {
namespace engine {

// What a release of a view reaches: one request or display-end event of
// that view under way (registries.h).
struct ViewGate {
  jobject view = nullptr;  // not owned
  std::atomic<bool> released{false};
};

struct RequestCtx {
  // Takes over the two codes and the view reference, and works out their
  // location; the context counts as under way (a release of its view
  // reaches it) until it ends.
  RequestCtx(char* adl, char* tovi, jobject v);
  // Frees the codes and the record and gives up a download slot still
  // held; view_ref then deletes the view reference (with the calling
  // thread's environment).
  ~RequestCtx();
  RequestCtx(const RequestCtx&) = delete;
  RequestCtx& operator=(const RequestCtx&) = delete;

  std::atomic<int> refs{1};
  char* adlcode = nullptr;   // owned
  char* tovicode = nullptr;  // owned
  jni::GlobalRef view_ref;   // the view's global reference, owned; may be empty
  jobject view = nullptr;    // view_ref's reference
  // The cache location of the two codes under the cache root in use when
  // the request came in (location_of), which every path of the request
  // uses; placed is false when the codes name none.
  Location location;
  bool placed = false;
  // Deliveries of one request run one at a time, in the order in which the
  // paths decided on them (a cached ad from the timer, then a text ad).
  // Held across the call into the view: no path of the same request is
  // started from inside that call. Lock 3 of util/lock_table.h: a delivery
  // takes the cache store's and the registries' locks (and those below)
  // while it holds it, never the other way round.
  util::Mutex deliver_lock ACQUIRED_BEFORE(locks::cache_store, locks::registries);
  // Marked when the Java side released the view while the request was
  // under way: nothing more of the request reaches the view (registries.h).
  ViewGate gate;
  // The answer path's ad record while its media downloads, and the
  // location whose download it holds (empty: none).
  AdXmlData* record = nullptr;
  std::string download_key;
  std::string media_path;  // the download's file: its media file once complete
  // A conditional download's cached media file, which a 304 reuses (empty:
  // the download asks plainly).
  std::string reuse_media;
  // For the log: when the request came in (request_clock_ms), and how long
  // its view waits for the network (0: it does not; set before its cache
  // timer is made, read by the timer's delivery).
  int64_t start_ms = 0;
  int32_t wait_ms GUARDED_BY(deliver_lock) = 0;
};

// The steady clock of the requests' log lines, in milliseconds.
int64_t request_clock_ms();

// One counted reference to a request context.
using RequestRef = CountedRef<RequestCtx>;

}  // namespace engine
}  // namespace toviad

#endif
