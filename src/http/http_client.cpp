// The HTTP client's front and its polling routine: the 20 request slots,
// placement, cancellation, shut-down, the reporting of request ends, and the
// routine that drives every open request on the poll timer's thread.
//
// Threads and ownership:
//   - locks::http_slots guards the slot table. A slot under placement (state
//     kDns or kSocket) belongs to the placing thread; from kResolving on
//     (handed over), a thread that works on a slot outside the lock marks
//     it busy first. A resolver thread writes a lookup's answer into a slot
//     that waits for it, under the lock and only while it is not busy.
//     Nobody frees or reuses a busy slot: a release asked for meanwhile is
//     left to the busy thread (release_pending).
//   - locks::http_poll guards the poll timer's flag, its id, whether a routine
//     is running, and whether the client is closing. Exactly one party
//     deletes a poll timer: the routine itself when it has found no slot in
//     use for the idle time (AD_SETTING_HTTP_POLL_IDLE_MS), or
//     ToviAd_HttpUnInit, which takes the timer over; either decides under
//     this lock and deletes after leaving it. A timer that went without the
//     client (its block destroyed, or deleted by someone else) is noticed at
//     the next placement, which asks the timer service, and replaced.
//   - A placement hands its slot to the routine (state kResolving while its
//     name is looked up, kConnect, or kSend for a connection taken from the
//     idle pool or when a routine was there and the placement could already
//     send) and
//     makes sure of the poll timer in one step under locks::http_poll, and only
//     while placements are open: a global block exists and no shut-down of
//     the client together with its block is under way. Otherwise it is
//     refused with -10, so no request opens on a block that is going, nor
//     waits for a poll timer that cannot exist.
//   - Completion and progress callbacks run with no lock of the client
//     held, on the thread that reports the end (the routine's, or the one
//     that shuts down), while their slot is busy: a callback may place,
//     cancel and release requests and shut the client down (see
//     ad_http.h). Ends of different requests may be reported at once on
//     two threads; each slot's end is reported once.
//   - A shut-down waits for the slots that other threads are working on,
//     callbacks included, so that no callback runs after it returns; but
//     never for the slot of a callback it was called from, nor, when it was
//     called from a callback, for slots whose callbacks run elsewhere (two
//     callbacks shutting down at once would wait for each other): those are
//     released when their callbacks return.
//   Lock order (src/util/lock_table.h lists every lock of the library):
//   locks::http_poll, then
//   locks::http_slots, then the resolver's locks::http_lookup (http_resolver.cpp).
//   The idle pool's lock (http_pool.cpp) and the TLS layer's (sessions,
//   roots: http_tls*.cpp) are leaves, taken with none of these held.
//   locks::http_poll is held around the creation of a poll timer (a call into
//   Java that calls nothing back, under the timer service's
//   locks::timer_start), no lock around its deletion, none while calling a
//   callback. The timer service is called through pointers the analysis
//   cannot follow: its calls are wrapped (create_poll_timer_locked and the
//   two beside it), stating the locks it takes, and hand_over states
//   locks::timer_start where it takes locks::http_poll, so that the compiler
//   checks that order too. The ad engine's locks, taken inside its callbacks,
//   are thus never held against the client's.
//   - A wake-up descriptor (eventfd) interrupts the routine's wait when a
//     request is placed or released and at shut-down, also while the
//     routine idles after the last request: a request placed then is taken
//     up by the same routine, on the same timer thread.
//   - https: a slot's TLS state goes with the slot like its other fields;
//     only the routine drives it (no request text is sent at placement for
//     https). The trusted roots load on a thread of their own
//     (http_tls_roots.h), which takes none of these locks and wakes the
//     routine when they are there; the TLS session cache has a lock of its
//     own, taken under none of these and taking none.
#include <errno.h>
#include <poll.h>
#include <string.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "ad_device.h"
#include "ad_http.h"
#include "ad_storage.h"
#include "ad_settings.h"
#include "ad_timer.h"
#include "ad_util.h"
#include "http/http_client.h"
#include "http/http_pool.h"
#include "http/http_request.h"
#include "http/http_resolver.h"
#include "http/http_slot.h"
#include "http/http_socket.h"
#include "http/http_stream.h"
#include "http/http_tls_roots.h"
#include "http/http_transfer.h"
#include "timer/timer_service.h"
#include "util/immortal.h"
#include "util/lock_table.h"
#include "util/mutex.h"
#include "util/result_words.h"
#include "util/text_copy.h"

using toviad::http::kStepContinue;

extern "C" void HttpTimerRoutine(int32_t timer_id, void* arg);

namespace toviad {
namespace locks {
// The poll timer's state and the slot table (lock_table.h).
util::Mutex http_poll;
util::Mutex http_slots;
}  // namespace locks
}  // namespace toviad

namespace locks = toviad::locks;

namespace {

AdHttpSlot g_soc_slot[AD_HTTP_SLOT_COUNT];
// The locks and conditions outlive static destruction: the polling routine
// runs on a Java timer thread (a daemon), which may still be in its passes,
// or idling after the last request, while the process exits.
using toviad::util::Immortal;
// locks::http_poll and locks::http_slots are util::Mutex objects, which are
// never destroyed (util/mutex.h); the slot table itself is not marked guarded, as
// the thread that owns a slot works on it outside the lock.
Immortal<std::condition_variable> g_slot_idle_storage;
Immortal<std::condition_variable> g_routine_idle_storage;

std::condition_variable& g_slot_idle = g_slot_idle_storage.get();  // a slot stopped being busy
int g_callbacks_running GUARDED_BY(locks::http_slots) = 0;  // completion callbacks under way, on any thread

int32_t g_bTimerQuit GUARDED_BY(locks::http_poll) = 0;      // 1 while a poll timer exists
int32_t g_http_timer_id GUARDED_BY(locks::http_poll) = 0;   // its id
bool g_routine_active GUARDED_BY(locks::http_poll) = false; // a routine is inside its passes
int g_closing GUARDED_BY(locks::http_poll) = 0;             // shut-downs with the global block under way
// g_routine_active fell, or the poll timer changed.
std::condition_variable& g_routine_idle = g_routine_idle_storage.get();


std::atomic<int32_t> g_poll_idle_ms{AD_SETTING_HTTP_POLL_IDLE_MS};

// The slot this thread works on outside the lock (-1: none), whether it is
// inside that slot's completion callback, and how many completion callbacks
// this thread is inside (shut-downs and reports nest inside callbacks).
thread_local int t_owned_slot = -1;
thread_local uint32_t t_owned_gen = 0;
thread_local bool t_in_result_cb = false;
// What failure_detail() answers on this thread.
thread_local const char* t_failure_detail = nullptr;
thread_local int t_callback_depth = 0;

// Marks the slot this thread works on for the scope, and gives back the
// marks of an outer scope (a report inside a callback inside a report).
class OwnedSlot {
 public:
  OwnedSlot(int index, uint32_t generation)
      : slot_(t_owned_slot), gen_(t_owned_gen), in_cb_(t_in_result_cb) {
    t_owned_slot = index;
    t_owned_gen = generation;
    t_in_result_cb = false;
  }
  ~OwnedSlot() {
    t_owned_slot = slot_;
    t_owned_gen = gen_;
    t_in_result_cb = in_cb_;
  }
  OwnedSlot(const OwnedSlot&) = delete;
  OwnedSlot& operator=(const OwnedSlot&) = delete;

 private:
  int slot_;
  uint32_t gen_;
  bool in_cb_;
};
// Set while this thread runs the polling routine, which looks at the table
// again after every slot it works on: nothing it does needs a wake-up.
thread_local bool t_on_poll_thread = false;

// The timers that drive the routine: the library's timer service, unless a
// test build runs the client without a Java side.
const toviad::http::PollTimerService kLibraryTimers = {ad_create_timer, ad_delete_timer,
                                                       toviad::timer::is_live};
std::atomic<const toviad::http::PollTimerService*> g_poll_timers{&kLibraryTimers};
const toviad::http::PollTimerService& poll_timers() { return *g_poll_timers.load(); }

// The poll timer service's calls. The library's service (timer/ad_timer.cpp)
// creates a timer under locks::timer_start, calling Java CreateTimer there,
// and enters it under locks::timer_table; it deletes one under
// locks::timer_delete and then locks::timer_table, and answers whether one
// is live under locks::timer_table. The analysis cannot follow a call
// through the service's pointers: each wrapper states those locks
// (util::CalleeTakes), so that their order is checked, and no lock of the
// client is held across a deletion. Their order after locks::http_poll is
// checked where that lock is taken (hand_over).
int32_t create_poll_timer_locked(int32_t ms) REQUIRES(locks::http_poll) CALLS_JAVA_HALF {
  toviad::util::CalleeTakes start(locks::timer_start);
  toviad::util::CalleeTakes table(locks::timer_table);
  return poll_timers().create(ms, HttpTimerRoutine, nullptr);
}

bool poll_timer_live_locked(int32_t timer_id) REQUIRES(locks::http_poll) {
  toviad::util::CalleeTakes table(locks::timer_table);
  return poll_timers().live(timer_id, HttpTimerRoutine);
}

// Deleted with none of the client's locks held: the service may wait for a
// tick of the timer that is under way, and the routine's ticks take them.
void remove_poll_timer(int32_t timer_id)
    EXCLUDES(locks::http_poll, locks::http_slots, locks::http_pool, locks::http_lookup) {
  toviad::util::CalleeTakes del(locks::timer_delete);
  toviad::util::CalleeTakes table(locks::timer_table);
  poll_timers().remove(timer_id);
}

int wake_fd() {
  static const int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  return fd;
}

// True while the routine waits in poll with the watch list it built under
// locks::http_slots. A thread that changed the table under that lock and then finds
// it false needs no wake-up: the routine builds its list again before its
// next wait.
std::atomic<bool> g_poll_waiting{false};

void force_wake() {
  int fd = wake_fd();
  if (fd < 0) return;
  uint64_t one = 1;
  ssize_t rc = write(fd, &one, sizeof(one));
  (void)rc;  // a full counter already wakes the routine
}

int64_t steady_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void wake_routine() {
  if (t_on_poll_thread || !g_poll_waiting.load()) return;
  force_wake();
}

void drain_wake() {
  uint64_t value;
  ssize_t rc = read(wake_fd(), &value, sizeof(value));
  (void)rc;
}

// A slot's contents taken out of the table, to be disposed of outside the
// lock.
struct Detached {
  AdHttpSlot slot;
  bool valid = false;
};

uint64_t lookup_key(int index, uint32_t generation) {
  return (static_cast<uint64_t>(index) << 32) | generation;
}

// Frees the slot in the table (under locks::http_slots) and hands its contents
// over. A lookup it waited for is forgotten: its late answer is ignored.
Detached detach_locked(int index) REQUIRES(locks::http_slots) {
  Detached d;
  AdHttpSlot& s = g_soc_slot[index];
  if (s.state == SlotState::kResolving) toviad::http::lookup_forget(lookup_key(index, s.generation));
  d.slot = s;
  d.valid = true;
  reset_slot(&s);
  g_slot_idle.notify_all();
  return d;
}

// Closes the socket and the download file of detached contents.
void close_detached(Detached* d) {
  if (!d->valid) return;
  AdHttpSlot& s = d->slot;
  if (slot_has_socket(s) && s.sock >= 0) {
    toviad::http::HttpStream stream = toviad::http::stream_of(s);
    toviad::http::stream_close(&stream);
    s.sock = -1;
    s.tls = nullptr;
  }
  if (s.rsp != nullptr && s.rsp->file != nullptr) {
    ad_close_file(s.rsp->file);
    s.rsp->file = nullptr;
  }
}

void dispose(Detached* d) {
  if (!d->valid) return;
  close_detached(d);
  toviad::http::free_slot_contents(&d->slot);
  d->valid = false;
}

// Ends busy ownership of a slot after a step that did not end the request.
void release_busy(int index, uint32_t generation) {
  Detached d;
  {
    toviad::util::MutexLock lock(locks::http_slots);
    AdHttpSlot& s = g_soc_slot[index];
    if (slot_in_use(s) && s.generation == generation && s.busy) {
      if (s.release_pending) {
        d = detach_locked(index);
      } else {
        s.busy = false;
        s.in_callback = false;
        g_slot_idle.notify_all();
      }
    }
  }
  if (d.valid) {
    dispose(&d);
    wake_routine();
  }
}

// Reports the end of a request with a code. The calling thread owns the slot
// (busy). For every code but 0, and for a cancelled request, the slot is
// released (socket closed, download file deleted for an error) before the
// callback; with 0 the request stays held for its caller to release.
void InformHttpResult(int code, int index) {
  AdHttpResult r;
  memset(&r, 0, sizeof(r));
  AdHttpResultCb callback = nullptr;
  int32_t sys_errno = 0;
  bool cancelled = false;
  bool released_by_id = false;
  uint32_t generation = 0;
  Detached d;
  {
    toviad::util::MutexLock lock(locks::http_slots);
    AdHttpSlot& s = g_soc_slot[index];
    if (!slot_in_use(s) || !s.busy || s.generation != t_owned_gen) return;
    generation = s.generation;
    r.result = static_cast<int16_t>(code);
    if (s.rsp != nullptr) {
      r.rcvd_buf = s.rsp->rcvd_buf;
      r.rsp_header = s.rsp->rsp_header;
      r.status_code = s.rsp->status_code;
      r.rsp_header_len = static_cast<int32_t>(s.rsp->rsp_header_len);
      r.rcvd_len = static_cast<int32_t>(s.rsp->body_rcvd);
    }
    if (s.req != nullptr) {
      r.req_object = s.req->req_object;
      r.req_type = s.req->req_type;
      r.pXml = s.req->pXml;
      r.fullpath = const_cast<char*>(s.req->fullpath);
      r.adlcode = s.req->adlcode;
      r.tovicode = s.req->tovicode;
      r.cache_flag = s.req->cache_flag;
      cancelled = s.req->cancelled == 1;
    }
    callback = s.result_cb;
    sys_errno = s.sys_errno;
    r.http_id = index;
    released_by_id = s.release_pending;
    if (released_by_id || code != AD_HTTP_OK || cancelled) {
      d = detach_locked(index);
    } else {
      slot_transition(&s, SlotState::kHeld);
      s.in_callback = callback != nullptr;
    }
  }

  if (d.valid) {
    close_detached(&d);
    // A request released by its caller keeps its file; any other end but a
    // delivered success deletes it.
    const char* path = d.slot.req != nullptr ? d.slot.req->fullpath : nullptr;
    // The name itself goes (a link there is removed, never followed), with
    // no call into Java here.
    if (!released_by_id && path != nullptr) unlink(path);
    dispose(&d);
    r.rcvd_buf = nullptr;
    r.rsp_header = nullptr;
    r.fullpath = nullptr;
    wake_routine();
  }
  if (released_by_id || cancelled || callback == nullptr) {
    if (!d.valid) release_busy(index, generation);
    return;
  }
  {
    toviad::util::MutexLock lock(locks::http_slots);
    ++g_callbacks_running;
  }
  t_in_result_cb = true;
  t_failure_detail =
      code != AD_HTTP_OK && sys_errno != 0 ? toviad::util::errno_words(sys_errno) : nullptr;
  ++t_callback_depth;
  callback(&r);
  --t_callback_depth;
  t_failure_detail = nullptr;
  t_in_result_cb = false;
  {
    toviad::util::MutexLock lock(locks::http_slots);
    --g_callbacks_running;
  }
  g_slot_idle.notify_all();
  if (code == AD_HTTP_OK) release_busy(index, generation);
}

// Claims the lowest free slot for a placement; -1 when all are in use.
int claim_slot(uint32_t* generation) {
  toviad::util::MutexLock lock(locks::http_slots);
  for (int i = 0; i < AD_HTTP_SLOT_COUNT; ++i) {
    AdHttpSlot& s = g_soc_slot[i];
    // A free slot is as reset_slot left it.
    if (claim_free_slot(&s)) {
      *generation = s.generation;
      return i;
    }
  }
  return -1;
}

void set_placement_state(int index, SlotState state) {
  toviad::util::MutexLock lock(locks::http_slots);
  slot_transition(&g_soc_slot[index], state);
}

// HttpDinitSocket: gives back a slot whose placement failed, with what the
// placement had built for it.
void HttpDinitSocket(int index, AdHttpSlot* built) {
  toviad::http::free_slot_contents(built);
  {
    toviad::util::MutexLock lock(locks::http_slots);
    reset_slot(&g_soc_slot[index]);
  }
  wake_routine();
}

// The client's own copy of the request record and its data; false when
// memory is exhausted (what was copied is then in copy, to be freed).
bool copy_request(const AdHttpReq& in, AdHttpReq** out) {
  AdHttpReq* c = static_cast<AdHttpReq*>(ad_calloc(static_cast<int>(sizeof(AdHttpReq))));
  *out = c;
  if (c == nullptr) return false;
  *c = in;
  c->url = nullptr;
  c->header = nullptr;
  c->body = nullptr;
  c->fullpath = nullptr;
  c->url = toviad::util::copy_text(in.url);
  if (c->url == nullptr) return false;
  if (in.fullpath != nullptr && in.fullpath[0] != '\0') {
    c->fullpath = toviad::util::copy_text(in.fullpath);
    if (c->fullpath == nullptr) return false;
  }
  if (in.body_len > 0) {
    c->body = toviad::util::copy_text(static_cast<const char*>(in.body), static_cast<size_t>(in.body_len));
    if (c->body == nullptr) return false;
  } else {
    c->body_len = 0;
  }
  if (in.header_len > 0 && in.header != nullptr) {
    c->header = toviad::util::copy_text(in.header, static_cast<size_t>(in.header_len));
    if (c->header == nullptr) return false;
  } else {
    c->header_len = 0;
  }
  return true;
}

// Whether a placement may hand its slot to the routine (locks::http_poll held).
bool placements_open_locked() REQUIRES(locks::http_poll) { return g_closing == 0 && ad_get_global_mem() != nullptr; }

// Whether a poll timer is there to take up an answer: a placement sends at
// once only then. A request placed without one waits unsent, connected,
// until a later placement makes the timer.
bool poll_timer_there() EXCLUDES(locks::http_poll) {
  toviad::util::MutexLock poll_guard(locks::http_poll);
  return g_bTimerQuit == 1;
}

// Makes sure a poll timer exists for a request just placed (locks::http_poll
// held).
void ensure_poll_timer_locked() REQUIRES(locks::http_poll) CALLS_JAVA_HALF {
  if (g_bTimerQuit == 1 && !poll_timer_live_locked(g_http_timer_id)) {
    // The timer is gone without the client having deleted it. A routine of
    // it that still runs leaves at its next look, the id no longer being
    // the current one.
    g_bTimerQuit = 0;
    g_http_timer_id = 0;
    g_routine_idle.notify_all();
  }
  if (g_bTimerQuit != 0) return;
  int32_t id = create_poll_timer_locked(0);
  // A Java side that refuses an interval of 0 (java.util.Timer throws for
  // a period of 0) gets the shortest one there is. The routine works
  // within one tick either way.
  if (id == -1) id = create_poll_timer_locked(1);
  if (id > 0) {
    g_bTimerQuit = 1;
    g_http_timer_id = id;
    g_routine_idle.notify_all();
  }
}

// A slot whose lookup has answered gets its socket and its connection
// (the routine owns the slot): kStepContinue, or the code that ends it.
int connect_resolved(AdHttpSlot* s) {
  if (s->url_info->addr_len == 0) return AD_HTTP_DNS_ERR;
  int sock = toviad::http::create_socket(*s->url_info);
  if (sock < 0) return AD_HTTP_SOCKET_ERR;
  if (toviad::http::start_connect(sock, *s->url_info) != -2) return AD_HTTP_CONNECT_ERR;
  toviad::util::MutexLock lock(locks::http_slots);
  s->sock = sock;
  slot_transition(s, SlotState::kConnect);
  return kStepContinue;
}

// The resolver's answer for the slot named by key: taken when the slot
// still waits for it, ignored otherwise (the request was cancelled, shut
// down or ended by its time limit meanwhile).
void lookup_done(uint64_t key, const toviad::http::LookupAnswer& answer) {
  const int index = static_cast<int>(key >> 32);
  const uint32_t generation = static_cast<uint32_t>(key & 0xffffffffu);
  if (index < 0 || index >= AD_HTTP_SLOT_COUNT) return;
  {
    toviad::util::MutexLock lock(locks::http_slots);
    AdHttpSlot& s = g_soc_slot[index];
    if (!slot_in_use(s) || s.busy || s.generation != generation ||
        s.state != SlotState::kResolving) {
      return;
    }
    s.url_info->addr = answer.addr;
    s.url_info->addr_len = answer.addr_len;
    slot_transition(&s, SlotState::kResolved);
  }
  wake_routine();
}

// One slot's turn in a pass: the time limit first, then the readiness that
// poll reported (revents 0: none).
void process_slot(int index, short revents, bool polled, uint32_t polled_gen,
                  toviad::http::DownloadPipe* download_pipe)
    EXCLUDES(locks::http_poll, locks::http_slots) {
  uint32_t generation = 0;
  void* req_object = nullptr;
  bool timed_out = false;
  bool resolved = false;
  AdHttpSlot* s = &g_soc_slot[index];
  {
    toviad::util::MutexLock lock(locks::http_slots);
    if (!slot_in_use(*s) || s->busy || !slot_handed_over(*s)) return;
    if (!polled || s->generation != polled_gen) revents = 0;
    resolved = s->state == SlotState::kResolved;
    // Read under the lock, after the slot was placed: a clock earlier than
    // its start means the clock itself went back.
    timed_out = toviad::http::time_limit_passed(s->start_ms, toviad::http::client_now_ms(),
                                                toviad::http::request_time_limit_ms());
    if (!timed_out && revents == 0 && !resolved) return;
    s->busy = true;
    generation = s->generation;
    req_object = s->req != nullptr ? s->req->req_object : nullptr;
  }
  OwnedSlot owned(index, generation);
  int code = timed_out  ? AD_HTTP_TIMEOUT_ERR
             : resolved ? connect_resolved(s)
                        : toviad::http::advance_slot(s, revents, req_object, download_pipe);
  if (code == AD_HTTP_SEND_ERR || code == AD_HTTP_RCV_ERR) {
    // A reused connection the server had closed: a GET goes once more.
    code = toviad::http::retry_on_new_connection(s, code);
  }
  if ((code == AD_HTTP_OK || code == AD_HTTP_STATUS_ERR) && toviad::http::connection_reusable(*s)) {
    // The answer is complete: its connection waits for the next request to
    // the origin (the slot keeps no socket from here on).
    toviad::http::pool_put(*s->url_info, toviad::http::stream_of(*s), steady_ms());
    s->sock = -1;
    s->tls = nullptr;
  }
  if (code == kStepContinue) {
    release_busy(index, generation);
  } else {
    InformHttpResult(code, index);
  }
}

// Gives a placed slot to the routine in state (kConnect, kSend or
// kResolving) with what the placement built, and makes sure of the poll
// timer, in one step while placements are open; false when they are not
// (nothing is handed over then).
bool hand_over(int index, const AdHttpSlot& built, SlotState state)
    EXCLUDES(locks::http_poll, locks::http_slots) {
  toviad::util::MutexLock poll_guard(locks::http_poll);
  if (!placements_open_locked()) return false;
  {
    toviad::util::MutexLock lock(locks::http_slots);
    AdHttpSlot& s = g_soc_slot[index];
    s.sock = built.sock;
    s.tls = built.tls;
    s.reused = built.reused;
    s.req = built.req;
    s.url_info = built.url_info;
    s.start_ms = built.start_ms;
    s.progress_cb = built.progress_cb;
    s.result_cb = built.result_cb;
    s.send_buf = built.send_buf;
    s.send_len = built.send_len;
    s.send_off = built.send_off;
    if (state == SlotState::kResolving) {
      slot_transition(&s, SlotState::kResolving);
    } else {
      slot_transition(&s, SlotState::kConnect);
      if (state == SlotState::kSend) slot_transition(&s, SlotState::kSend);
    }
  }
  // The timer service takes locks::timer_start inside, and under it what
  // create_poll_timer_locked states. Stated here, where locks::http_poll is
  // taken: the analysis checks the order of the locks taken within one
  // function.
  toviad::util::CalleeTakes timer_start(locks::timer_start);
  ensure_poll_timer_locked();
  return true;
}

// The rest of a placement that took an idle connection: the request text is
// composed (and, for http while a routine is there, sent as far as the
// socket takes it), and the slot goes to the routine in kSend.
int32_t place_on_idle_connection(int index, AdHttpSlot* built, toviad::http::HttpStream idle)
    EXCLUDES(locks::http_poll, locks::http_slots) {
  built->sock = idle.sock;
  built->tls = idle.tls;
  built->reused = true;
  set_placement_state(index, SlotState::kSocket);
  if (poll_timer_there()) toviad::http::send_at_placement(built);
  int32_t code = 0;
  if (built->send_buf == nullptr && !toviad::http::compose_at_placement(built)) {
    code = AD_HTTP_MEM_ERR;
  } else if (!hand_over(index, *built, SlotState::kSend)) {
    code = AD_HTTP_UNINIT_ERR;
  }
  if (code != 0) {
    toviad::http::stream_close(&idle);
    built->sock = -1;
    built->tls = nullptr;
    HttpDinitSocket(index, built);
    return code;
  }
  wake_routine();
  return index;
}

// The rest of a placement whose host must be looked up: the slot goes to the
// routine in kResolving, and the resolver is asked. The routine connects
// once the answer is there (lookup_done), and ends the request at its time
// limit meanwhile.
int32_t place_for_lookup(int index, uint32_t generation, AdHttpSlot* built)
    EXCLUDES(locks::http_poll, locks::http_slots, locks::http_lookup) {
  char host[toviad::http::kLookupNameMax + 1];
  const AdHttpUrl& url = *built->url_info;
  if (static_cast<size_t>(url.host_len) > toviad::http::kLookupNameMax) {
    HttpDinitSocket(index, built);
    return AD_HTTP_DNS_ERR;  // longer than any name can be
  }
  memcpy(host, url.host, static_cast<size_t>(url.host_len) + 1);
  const int port = url.port;
  built->sock = -1;
  if (!hand_over(index, *built, SlotState::kResolving)) {
    HttpDinitSocket(index, built);
    return AD_HTTP_UNINIT_ERR;
  }
  // From here on the slot is the routine's: it may even have ended already.
  const uint64_t key = lookup_key(index, generation);
  if (!toviad::http::lookup_start(host, port, key, lookup_done)) {
    // No lookup can be had: the request ends as one whose name is unknown.
    toviad::http::LookupAnswer none;
    memset(&none, 0, sizeof(none));
    lookup_done(key, none);
  }
  wake_routine();
  return index;
}

// The stages of a placement (ToviAd_SendHttpRequest), in their order:
// refuse_before_claim, claim_slot, build_placement, then one of
// place_on_idle_connection, place_for_lookup and place_on_new_connection.

// The checks before a slot is claimed: 0, or the code that refuses the
// placement (with its detail, for a request that cannot be sent).
int32_t refuse_before_claim(const AdHttpReq* req) EXCLUDES(locks::http_poll) {
  if (!toviad::http::request_is_sendable(req)) {
    t_failure_detail = req != nullptr && req->url != nullptr &&
                               strncmp(req->url, "https://", 8) == 0
                           ? "https:// cannot be reached by this client"
                           : "the URL or a header line cannot be sent";
    return AD_HTTP_CONNECT_ERR;
  }
  // Looked at again when the request is handed over; this spares a
  // resolution that could only be thrown away.
  toviad::util::MutexLock poll_guard(locks::http_poll);
  if (!placements_open_locked()) return AD_HTTP_UNINIT_ERR;
  return 0;
}

// What a placement builds before it has a connection: the client's copy of
// the request, the callbacks, the split URL and the start on the client's
// clock; for https the trusted roots start loading, on a thread of their
// own, while the connection is being made. 0, or the code that ends the
// placement (what was built is in built, to be given back).
int32_t build_placement(const AdHttpReq& req, AdHttpProgressCb progress,
                        AdHttpResultCb result_cb, AdHttpSlot* built) {
  if (!copy_request(req, &built->req)) return AD_HTTP_MEM_ERR;
  built->progress_cb = progress;
  built->result_cb = result_cb;
  built->url_info = static_cast<AdHttpUrl*>(ad_calloc(static_cast<int>(sizeof(AdHttpUrl))));
  if (built->url_info == nullptr) return AD_HTTP_MEM_ERR;
  const int split = toviad::http::split_url(built->req->url, built->url_info);
  if (split != 0) return split;
  built->start_ms = toviad::http::client_now_ms();
  if (built->url_info->https) toviad::http::tls_roots_warm_up();
  return 0;
}

// Whether a request may take a connection to its origin left idle by an
// earlier one, which needs neither a lookup nor a connect. A POST never
// takes one: should the server have closed it, the POST could not be sent
// again.
bool may_take_idle_connection(const AdHttpReq& req) {
  return req.method != AD_HTTP_METHOD_POST && toviad::http::keep_alive_ms() > 0;
}

// Whether the address is had at once, and then in url->addr: an address
// literal, or a name the resolver answered lately. Any other name is looked
// up by the resolver, never here.
bool address_at_once(AdHttpUrl* url) EXCLUDES(locks::http_lookup) {
  if (toviad::http::resolve_numeric(url) == 0) return true;
  toviad::http::LookupAnswer cached;
  if (!toviad::http::lookup_cached(url->host, url->port, &cached)) return false;
  url->addr = cached.addr;
  url->addr_len = cached.addr_len;
  return true;
}

// The rest of a placement that has its address: its socket, the start of
// its connection, what can be sent at once, and the slot handed to the
// routine in kSend (something was sent) or kConnect.
int32_t place_on_new_connection(int index, AdHttpSlot* built)
    EXCLUDES(locks::http_poll, locks::http_slots) {
  set_placement_state(index, SlotState::kSocket);
  int sock = toviad::http::create_socket(*built->url_info);
  if (sock < 0) {
    t_failure_detail = toviad::util::errno_words(errno);
    HttpDinitSocket(index, built);
    return AD_HTTP_SOCKET_ERR;
  }
  if (toviad::http::start_connect(sock, *built->url_info) != -2) {
    t_failure_detail = toviad::util::errno_words(errno);
    HttpDinitSocket(index, built);  // the socket is already closed
    return AD_HTTP_CONNECT_ERR;
  }
  built->sock = sock;
  if (poll_timer_there()) toviad::http::send_at_placement(built);
  if (!hand_over(index, *built, built->send_off > 0 ? SlotState::kSend : SlotState::kConnect)) {
    // Shut down while it was being placed: it never opens.
    ToviAd_adaptor_socket_close(sock);
    HttpDinitSocket(index, built);
    return AD_HTTP_UNINIT_ERR;
  }
  wake_routine();
  return index;
}

// The polling routine, turn by turn (HttpTimerRoutine): it takes the
// timer's tick (take_the_timer), then each turn gathers what to watch
// (watch_idle_connections, plan_turn: the slots, then the idle policy),
// waits once for all of it (wait_for_readiness) and gives every slot its
// step (dispatch_results).

// The tick of timer_id becomes the routine, which runs its passes until it
// stops or is taken over; false when timer_id is no longer the poll timer
// (nothing to do).
bool take_the_timer(int32_t timer_id) EXCLUDES(locks::http_poll) {
  toviad::util::MutexLock lock(locks::http_poll);
  // The routine of a poll timer that a shut-down took over may still be on
  // its way out (it was woken and leaves at its next look at the table).
  // The current timer's tick waits for it rather than returning: the Java
  // side need not tick a timer more than once.
  lock.wait(g_routine_idle, [timer_id]() REQUIRES(locks::http_poll) {
    return !g_routine_active || g_bTimerQuit == 0 || g_http_timer_id != timer_id;
  });
  // A tick of a timer that is no longer the poll timer: nothing to do.
  if (g_routine_active || g_bTimerQuit == 0 || g_http_timer_id != timer_id) return false;
  g_routine_active = true;
  return true;
}

// The routine leaves its passes (locks::http_poll held).
void leave_passes_locked() REQUIRES(locks::http_poll) {
  g_routine_active = false;
  g_routine_idle.notify_all();
}

// What one turn watches, built by watch_idle_connections and plan_turn,
// filled in by wait_for_readiness.
struct WatchList {
  // The slots' sockets (the first n entries, with the slot and generation
  // of each), then the wake-up descriptor, then the idle connections.
  struct pollfd fds[AD_HTTP_SLOT_COUNT + 1 + toviad::http::kPoolWatchMax];
  int n = 0;
  int slot_of[AD_HTTP_SLOT_COUNT];
  uint32_t gen_of[AD_HTTP_SLOT_COUNT];
  // What slots can act on without waiting (bytes inside their TLS state).
  short ready_of[AD_HTTP_SLOT_COUNT] = {};
  uint32_t ready_gen[AD_HTTP_SLOT_COUNT] = {};
  // The idle connections, watched so that a server's close is noticed, and
  // closed when their time is up. Only this routine puts connections
  // there; placements may take some out meanwhile.
  struct pollfd idle_fds[toviad::http::kPoolWatchMax];
  uint32_t idle_tickets[toviad::http::kPoolWatchMax];
  int idle_n = 0;
  int idle_at = 0;  // where the idle connections start in fds
  // How long the turn may wait.
  int64_t wait_ms = 0;
};

// The turn's idle connections (pool_watch closes those whose time is up),
// and its longest wait: the request time limit, or less when an idle
// connection is due sooner. With none of the client's locks held (the
// pool's lock is a leaf).
void watch_idle_connections(WatchList* w) EXCLUDES(locks::http_poll, locks::http_slots) {
  w->wait_ms = toviad::http::request_time_limit_ms();
  int64_t idle_wait_ms = w->wait_ms;
  w->idle_n = toviad::http::pool_watch(steady_ms(), w->idle_fds, w->idle_tickets, &idle_wait_ms);
  if (idle_wait_ms < w->wait_ms) w->wait_ms = idle_wait_ms;
}

// Adds the sockets of the slots handed over to the routine, and lowers the
// turn's wait to the nearest time limit (to 0 for a slot that can act at
// once). True when any slot is in use, handed over or not.
bool gather_slots_locked(WatchList* w) REQUIRES(locks::http_slots) {
  const int64_t now = toviad::http::client_now_ms();
  const int32_t limit = toviad::http::request_time_limit_ms();
  bool any = false;
  for (int i = 0; i < AD_HTTP_SLOT_COUNT; ++i) {
    const AdHttpSlot& s = g_soc_slot[i];
    if (!slot_in_use(s)) continue;
    any = true;
    if (s.busy || !slot_handed_over(s)) continue;
    const int64_t until_limit = toviad::http::ms_until_limit_passed(s.start_ms, now, limit);
    if (until_limit < w->wait_ms) w->wait_ms = until_limit;
    if (s.state == SlotState::kResolved) w->wait_ms = 0;  // its connection is to be started
    w->ready_of[i] = toviad::http::ready_events(s);
    if (w->ready_of[i] != 0) {
      w->ready_gen[i] = s.generation;
      w->wait_ms = 0;
    }
    short events = toviad::http::wanted_events(s);
    if (events != 0) {
      w->fds[w->n].fd = s.sock;
      w->fds[w->n].events = events;
      w->fds[w->n].revents = 0;
      w->slot_of[w->n] = i;
      w->gen_of[w->n] = s.generation;
      ++w->n;
    }
  }
  return any;
}

// What the routine does after gathering a turn.
enum class TurnPlan {
  kWait,       // wait for what it gathered
  kTakenOver,  // shut down: the timer was taken over, and is deleted by the taker
  kStop,       // idle for the idle time: the poll timer is given up, for the
               // routine to delete once it holds no lock
};

// The idle policy. While requests are open, or idle connections are kept
// for the next ones, the routine waits for them. With nothing open it waits
// for a request for the idle time (AD_SETTING_HTTP_POLL_IDLE_MS), then
// stops. Either wait is announced (g_poll_waiting) under the slot table's
// lock, with the watch list it goes with.
TurnPlan idle_policy_locked(bool open, int64_t* idle_since_ms, WatchList* w)
    REQUIRES(locks::http_poll, locks::http_slots) {
  if (open) {
    *idle_since_ms = -1;
    g_poll_waiting.store(true);
    return TurnPlan::kWait;
  }
  const int64_t idle_now = steady_ms();
  if (*idle_since_ms < 0) *idle_since_ms = idle_now;
  const int64_t idle_left = g_poll_idle_ms.load() - (idle_now - *idle_since_ms);
  if (idle_left <= 0 || wake_fd() < 0) {
    g_bTimerQuit = 0;
    g_http_timer_id = 0;
    leave_passes_locked();
    return TurnPlan::kStop;
  }
  w->wait_ms = idle_left;
  g_poll_waiting.store(true);
  return TurnPlan::kWait;
}

// A turn's look at the table, in one step under locks::http_poll and then
// locks::http_slots: whether timer_id is still the poll timer, what the
// slots wait for, and the idle policy.
TurnPlan plan_turn(int32_t timer_id, int64_t* idle_since_ms, WatchList* w)
    EXCLUDES(locks::http_poll, locks::http_slots) {
  toviad::util::MutexLock poll_guard(locks::http_poll);
  if (g_bTimerQuit == 0 || g_http_timer_id != timer_id) {
    leave_passes_locked();
    return TurnPlan::kTakenOver;
  }
  toviad::util::MutexLock lock(locks::http_slots);
  const bool any = gather_slots_locked(w);
  return idle_policy_locked(any || w->idle_n > 0, idle_since_ms, w);
}

// The turn's one wait: the slots' sockets, the wake-up descriptor (drained
// when it woke the routine) and the idle connections (those found readable
// or broken are closed), for at most the turn's wait. False when a signal
// cut the wait short: the turn starts again. A failed wait fails every
// request it watched (POLLNVAL).
bool wait_for_readiness(WatchList* w) EXCLUDES(locks::http_poll, locks::http_slots) {
  const int wfd = wake_fd();
  int64_t wait_ms = w->wait_ms;
  int count = w->n;
  if (wfd >= 0) {
    w->fds[count].fd = wfd;
    w->fds[count].events = POLLIN;
    w->fds[count].revents = 0;
    ++count;
  } else if (wait_ms > 20) {
    wait_ms = 20;  // no wake-up descriptor: look again soon
  }
  w->idle_at = count;
  for (int k = 0; k < w->idle_n; ++k) w->fds[count++] = w->idle_fds[k];
  int rc = poll(w->fds, static_cast<nfds_t>(count), static_cast<int>(wait_ms));
  g_poll_waiting.store(false);
  if (rc < 0) {
    if (errno == EINTR) return false;
    for (int k = 0; k < w->n; ++k) w->fds[k].revents = POLLNVAL;
  }
  if (wfd >= 0 && w->fds[w->n].revents != 0) drain_wake();
  if (rc > 0) toviad::http::pool_check(w->fds + w->idle_at, w->idle_tickets, w->idle_n);
  return true;
}

// Every slot's step after the wait, in slot order: what poll reported for
// its socket, together with what it could act on without waiting, for the
// generation that was watched.
void dispatch_results(const WatchList& w, toviad::http::DownloadPipe* download_pipe)
    EXCLUDES(locks::http_poll, locks::http_slots) {
  short revents_of[AD_HTTP_SLOT_COUNT] = {};
  bool polled[AD_HTTP_SLOT_COUNT] = {};
  uint32_t polled_gen[AD_HTTP_SLOT_COUNT] = {};
  for (int k = 0; k < w.n; ++k) {
    revents_of[w.slot_of[k]] = w.fds[k].revents;
    polled[w.slot_of[k]] = true;
    polled_gen[w.slot_of[k]] = w.gen_of[k];
  }
  for (int i = 0; i < AD_HTTP_SLOT_COUNT; ++i) {
    if (w.ready_of[i] == 0) continue;
    revents_of[i] = static_cast<short>(revents_of[i] | w.ready_of[i]);
    polled[i] = true;
    polled_gen[i] = w.ready_gen[i];
  }
  for (int i = 0; i < AD_HTTP_SLOT_COUNT; ++i) {
    process_slot(i, revents_of[i], polled[i], polled_gen[i], download_pipe);
  }
}

}  // namespace

extern "C" {

void HttpTimerRoutine(int32_t timer_id, void* /*arg*/) {
  if (!take_the_timer(timer_id)) return;
  // Cleared on every way out of the passes (all returns below).
  struct PollThreadMark {
    PollThreadMark() { t_on_poll_thread = true; }
    ~PollThreadMark() { t_on_poll_thread = false; }
  } mark;
  // This run's pipe and buffer for the large reads of file downloads, gone
  // when it returns.
  toviad::http::DownloadPipe download_pipe;
  // Steady clock when the passes first found no slot in use (-1: they did).
  int64_t idle_since_ms = -1;
  for (;;) {
    WatchList watch;
    watch_idle_connections(&watch);
    const TurnPlan plan = plan_turn(timer_id, &idle_since_ms, &watch);
    if (plan == TurnPlan::kTakenOver) return;
    if (plan == TurnPlan::kStop) {
      remove_poll_timer(timer_id);
      return;
    }
    if (!wait_for_readiness(&watch)) continue;
    dispatch_results(watch, &download_pipe);
  }
}

void ToviAd_HttpInit(void) {
  {
    toviad::util::MutexLock lock(locks::http_slots);
    bool any = false;
    for (const AdHttpSlot& s : g_soc_slot) any = any || slot_in_use(s) || s.busy;
    // Zeroing open requests would strand them; the table is left as it is
    // while any request is open.
    if (!any) {
      for (AdHttpSlot& s : g_soc_slot) reset_slot(&s);
    }
  }
  ToviAd_adaptor_http_init(nullptr);
}

void ToviAd_HttpUnInit(void) {
  int32_t taken = 0;
  {
    toviad::util::MutexLock lock(locks::http_poll);
    if (g_bTimerQuit == 1) {
      taken = g_http_timer_id;
      g_bTimerQuit = 0;
      g_http_timer_id = 0;
    }
    g_routine_idle.notify_all();
  }
  force_wake();
  const bool from_callback = t_callback_depth > 0;
  for (int i = 0; i < AD_HTTP_SLOT_COUNT; ++i) {
    bool report = false;
    uint32_t generation = 0;
    {
      toviad::util::MutexLock lock(locks::http_slots);
      AdHttpSlot& s = g_soc_slot[i];
      const bool mine = s.busy && t_owned_slot == i && t_owned_gen == s.generation;
      if (!mine) {
        lock.wait(g_slot_idle, [&s, from_callback] {
          return !s.busy || (from_callback && s.in_callback);
        });
      }
      if (s.busy) {
        // Its callback runs (on this thread, or elsewhere while this
        // shut-down comes from a callback): it goes when that returns.
        s.release_pending = true;
      } else if (slot_in_use(s) && slot_handed_over(s)) {
        // A slot still under placement belongs to its placing thread, which
        // finishes it as a request placed after this shut-down.
        s.busy = true;
        generation = s.generation;
        report = true;
      }
    }
    if (report) {
      OwnedSlot owned(i, generation);
      InformHttpResult(AD_HTTP_UNINIT_ERR, i);
    }
  }
  toviad::http::pool_close_all();
  if (!from_callback) {
    // A callback that released its own request may still be running.
    toviad::util::MutexLock lock(locks::http_slots);
    lock.wait(g_slot_idle, []() REQUIRES(locks::http_slots) { return g_callbacks_running == 0; });
  }
  force_wake();
  if (taken > 0) remove_poll_timer(taken);
}

int32_t ToviAd_SendHttpRequest(const AdHttpReq* req, AdHttpProgressCb progress,
                               AdHttpResultCb result_cb) {
  t_failure_detail = nullptr;
  const int32_t refused = refuse_before_claim(req);
  if (refused != 0) return refused;
  uint32_t generation = 0;
  int index = claim_slot(&generation);
  if (index < 0) return AD_HTTP_SLOT_ERR;

  AdHttpSlot built{};
  const int32_t failed = build_placement(*req, progress, result_cb, &built);
  if (failed != 0) {
    HttpDinitSocket(index, &built);
    return failed;
  }
  if (may_take_idle_connection(*req)) {
    toviad::http::HttpStream idle;
    if (toviad::http::pool_take(built.url_info, &idle)) {
      return place_on_idle_connection(index, &built, idle);
    }
  }
  if (!address_at_once(built.url_info)) return place_for_lookup(index, generation, &built);
  return place_on_new_connection(index, &built);
}

}  // extern "C"

namespace toviad {
namespace http {

const char* failure_detail() { return t_failure_detail; }

void wake_polling_routine() { force_wake(); }

#ifdef TOVIAD_TEST_SEAMS
void set_poll_timer_service(const PollTimerService* service) {
  g_poll_timers.store(service != nullptr ? service : &kLibraryTimers);
}

void set_poll_idle_ms(int32_t ms) { g_poll_idle_ms.store(ms < 0 ? 0 : ms); }

int32_t poll_idle_ms() { return g_poll_idle_ms.load(); }
#endif

void shut_down_and_free_block(void (*also)()) {
  {
    toviad::util::MutexLock lock(locks::http_poll);
    ++g_closing;
  }
  ToviAd_HttpUnInit();
  ad_global_mem_destroy();
  if (also != nullptr) also();
  {
    toviad::util::MutexLock lock(locks::http_poll);
    --g_closing;
  }
}

bool start_if_stopped() {
  // Under locks::http_poll, as the shut-down counts itself in and out under it:
  // a block is never made inside a shut-down's window, and two starts at
  // once make one block.
  toviad::util::MutexLock lock(locks::http_poll);
  if (ad_get_global_mem() != nullptr) return true;
  if (g_closing != 0) return false;
  AdGlobalMem* block = ad_global_mem_create();
  if (block == nullptr) return false;
  ad_set_global_mem(block);
  return true;
}

}  // namespace http
}  // namespace toviad

extern "C" {

void ToviAd_CancelHttpRequest(int32_t http_id) {
  if (http_id < 0 || http_id >= AD_HTTP_SLOT_COUNT) return;
  Detached d;
  {
    toviad::util::MutexLock lock(locks::http_slots);
    AdHttpSlot& s = g_soc_slot[http_id];
    if (!slot_in_use(s) || s.req == nullptr) return;
    if (s.busy) {
      // Released from its own completion callback: nothing of the slot is
      // used after the callback returns, so it goes now. Any other busy
      // owner releases it when its step is done.
      if (t_in_result_cb && t_owned_slot == http_id && t_owned_gen == s.generation) {
        d = detach_locked(http_id);
      } else {
        s.release_pending = true;
        return;
      }
    } else {
      if (!slot_handed_over(s)) return;  // still being placed
      d = detach_locked(http_id);
    }
  }
  dispose(&d);
  wake_routine();
}

void AdHttpResultNotify(AdHttpResult* result) {
  if (result == nullptr) return;
  ToviAd_CancelHttpRequest(result->http_id);
}

void ToviAd_CancelHttpByReqObject(void* req_object) {
  toviad::util::MutexLock lock(locks::http_slots);
  for (AdHttpSlot& s : g_soc_slot) {
    if (slot_in_use(s) && s.req != nullptr && s.req->req_object == req_object) {
      s.req->cancelled = 1;
      s.req->req_object = nullptr;
    }
  }
}

}  // extern "C"
