// The HTTP client's front and its polling routine: the 20 request slots,
// placement, cancellation, shut-down, the reporting of request ends, and the
// routine that drives every open request on the poll timer's thread.
//
// Threads and ownership:
//   - g_slot_lock guards the slot table. A slot under placement (state
//     kDns or kSocket) belongs to the placing thread; from kConnect on, a
//     thread that works on a slot outside the lock marks it busy first.
//     Nobody frees or reuses a busy slot: a release asked for meanwhile is
//     left to the busy thread (release_pending).
//   - g_poll_lock guards the poll timer's flag, its id, whether a routine
//     is running, and whether the client is closing. Exactly one party
//     deletes a poll timer: the routine itself when it has found no slot in
//     use for the idle time (AD_SETTING_HTTP_POLL_IDLE_MS), or
//     ToviAd_HttpUnInit, which takes the timer over; either decides under
//     this lock and deletes after leaving it. A timer that went without the
//     client (its block destroyed, or deleted by someone else) is noticed at
//     the next placement, which asks the timer service, and replaced.
//   - A placement hands its slot to the routine (state kConnect, or kSend
//     when a routine was there and the placement could already send) and
//     makes sure of the poll timer in one step under g_poll_lock, and only
//     while placements are open: a global block exists and no shut-down of
//     the client together with its block is under way. Otherwise it is
//     refused with -10, so no request opens on a block that is going, nor
//     waits for a poll timer that cannot exist.
//   - g_http_lock serialises the reporting of request ends, callback
//     included.
//   The order of these locks among all of the library's, and what each is
//   held across, are in src/util/lock_table.h: g_http_lock is held while
//   calling a completion callback (and so across its deliveries into
//   Java), g_poll_lock while making the poll timer (ad_create_timer calls
//   the Java side's CreateTimer), g_slot_lock around slot table work only.
//   - A wake-up descriptor (eventfd) interrupts the routine's wait when a
//     request is placed or released and at shut-down, also while the
//     routine idles after the last request: a request placed then is taken
//     up by the same routine, on the same timer thread.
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
#include "http/http_request.h"
#include "http/http_slot.h"
#include "http/http_socket.h"
#include "http/http_transfer.h"
#include "timer/timer_service.h"
#include "util/immortal.h"
#include "util/result_words.h"

using toviad::http::kStepContinue;

extern "C" void HttpTimerRoutine(int32_t timer_id, void* arg);

namespace {

AdHttpSlot g_soc_slot[AD_HTTP_SLOT_COUNT];
// The locks and conditions outlive static destruction: the polling routine
// runs on a Java timer thread (a daemon), which may still be in its passes,
// or idling after the last request, while the process exits.
using toviad::util::Immortal;
Immortal<std::mutex> g_slot_lock_storage;
Immortal<std::condition_variable> g_slot_idle_storage;
Immortal<std::mutex> g_poll_lock_storage;
Immortal<std::condition_variable> g_routine_idle_storage;
Immortal<std::mutex> g_http_lock_storage;

std::mutex& g_slot_lock = g_slot_lock_storage.get();
std::condition_variable& g_slot_idle = g_slot_idle_storage.get();  // a slot stopped being busy

std::mutex& g_poll_lock = g_poll_lock_storage.get();
int32_t g_bTimerQuit = 0;      // 1 while a poll timer exists
int32_t g_http_timer_id = 0;   // its id
bool g_routine_active = false; // a routine is inside its passes
int g_closing = 0;             // shut-downs with the global block under way
// g_routine_active fell, or the poll timer changed.
std::condition_variable& g_routine_idle = g_routine_idle_storage.get();

std::mutex& g_http_lock = g_http_lock_storage.get();

std::atomic<int32_t> g_poll_idle_ms{AD_SETTING_HTTP_POLL_IDLE_MS};

// The slot this thread works on outside the lock (-1: none) and whether it is
// inside that slot's completion callback.
thread_local int t_owned_slot = -1;
thread_local uint32_t t_owned_gen = 0;
thread_local bool t_in_result_cb = false;
// What failure_detail() answers on this thread.
thread_local const char* t_failure_detail = nullptr;
// Set while this thread runs the polling routine, which looks at the table
// again after every slot it works on: nothing it does needs a wake-up.
thread_local bool t_on_poll_thread = false;

int wake_fd() {
  static const int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  return fd;
}

// True while the routine waits in poll with the watch list it built under
// g_slot_lock. A thread that changed the table under that lock and then finds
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

// Frees the slot in the table (under g_slot_lock) and hands its contents
// over.
Detached detach_locked(int index) {
  Detached d;
  AdHttpSlot& s = g_soc_slot[index];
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
  if (s.state >= SlotState::kConnect && s.sock >= 0) {
    ToviAd_adaptor_socket_close(s.sock);
    s.sock = -1;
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
    std::lock_guard<std::mutex> lock(g_slot_lock);
    AdHttpSlot& s = g_soc_slot[index];
    if (slot_in_use(s) && s.generation == generation && s.busy) {
      if (s.release_pending) {
        d = detach_locked(index);
      } else {
        s.busy = false;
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
  std::lock_guard<std::mutex> report(g_http_lock);
  AdHttpResult r;
  memset(&r, 0, sizeof(r));
  AdHttpResultCb callback = nullptr;
  int32_t sys_errno = 0;
  bool cancelled = false;
  bool released_by_id = false;
  uint32_t generation = 0;
  Detached d;
  {
    std::lock_guard<std::mutex> lock(g_slot_lock);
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
  t_in_result_cb = true;
  t_failure_detail =
      code != AD_HTTP_OK && sys_errno != 0 ? toviad::util::errno_words(sys_errno) : nullptr;
  callback(&r);
  t_failure_detail = nullptr;
  t_in_result_cb = false;
  if (code == AD_HTTP_OK) release_busy(index, generation);
}

// Claims the lowest free slot for a placement; -1 when all are in use.
int claim_slot() {
  std::lock_guard<std::mutex> lock(g_slot_lock);
  for (int i = 0; i < AD_HTTP_SLOT_COUNT; ++i) {
    AdHttpSlot& s = g_soc_slot[i];
    // A free slot is as reset_slot left it.
    if (claim_free_slot(&s)) return i;
  }
  return -1;
}

void set_placement_state(int index, SlotState state) {
  std::lock_guard<std::mutex> lock(g_slot_lock);
  slot_transition(&g_soc_slot[index], state);
}

// HttpDinitSocket: gives back a slot whose placement failed, with what the
// placement had built for it.
void HttpDinitSocket(int index, AdHttpSlot* built) {
  toviad::http::free_slot_contents(built);
  {
    std::lock_guard<std::mutex> lock(g_slot_lock);
    reset_slot(&g_soc_slot[index]);
  }
  wake_routine();
}

char* copy_bytes(const void* data, size_t len) {
  char* copy = static_cast<char*>(ad_calloc(static_cast<int>(len + 1)));
  if (copy != nullptr && len > 0) memcpy(copy, data, len);
  return copy;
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
  c->url = copy_bytes(in.url, strlen(in.url));
  if (c->url == nullptr) return false;
  if (in.fullpath != nullptr && in.fullpath[0] != '\0') {
    c->fullpath = copy_bytes(in.fullpath, strlen(in.fullpath));
    if (c->fullpath == nullptr) return false;
  }
  if (in.body_len > 0) {
    c->body = copy_bytes(in.body, static_cast<size_t>(in.body_len));
    if (c->body == nullptr) return false;
  } else {
    c->body_len = 0;
  }
  if (in.header_len > 0 && in.header != nullptr) {
    c->header = copy_bytes(in.header, static_cast<size_t>(in.header_len));
    if (c->header == nullptr) return false;
  } else {
    c->header_len = 0;
  }
  return true;
}

// Whether a placement may hand its slot to the routine (g_poll_lock held).
bool placements_open_locked() { return g_closing == 0 && ad_get_global_mem() != nullptr; }

// Makes sure a poll timer exists for a request just placed (g_poll_lock
// held).
void ensure_poll_timer_locked() {
  if (g_bTimerQuit == 1 && !toviad::timer::is_live(g_http_timer_id, HttpTimerRoutine)) {
    // The timer is gone without the client having deleted it. A routine of
    // it that still runs leaves at its next look, the id no longer being
    // the current one.
    g_bTimerQuit = 0;
    g_http_timer_id = 0;
    g_routine_idle.notify_all();
  }
  if (g_bTimerQuit != 0) return;
  int32_t id = ad_create_timer(0, HttpTimerRoutine, nullptr);
  // A Java side that refuses an interval of 0 (java.util.Timer throws for
  // a period of 0) gets the shortest one there is. The routine works
  // within one tick either way.
  if (id == -1) id = ad_create_timer(1, HttpTimerRoutine, nullptr);
  if (id > 0) {
    g_bTimerQuit = 1;
    g_http_timer_id = id;
    g_routine_idle.notify_all();
  }
}

// One slot's turn in a pass: the time limit first, then the readiness that
// poll reported (revents 0: none).
void process_slot(int index, short revents, bool polled, uint32_t polled_gen,
                  toviad::http::BulkBuffer* bulk) {
  uint32_t generation = 0;
  void* req_object = nullptr;
  bool timed_out = false;
  AdHttpSlot* s = &g_soc_slot[index];
  {
    std::lock_guard<std::mutex> lock(g_slot_lock);
    if (!slot_in_use(*s) || s->busy || s->state < SlotState::kConnect) return;
    if (!polled || s->generation != polled_gen) revents = 0;
    // Read under the lock, after the slot was placed: a clock earlier than
    // its start means the clock itself went back.
    timed_out = toviad::http::time_limit_passed(s->start_ms, toviad::http::client_now_ms(),
                                                toviad::http::request_time_limit_ms());
    if (!timed_out && revents == 0) return;
    s->busy = true;
    generation = s->generation;
    req_object = s->req != nullptr ? s->req->req_object : nullptr;
  }
  t_owned_slot = index;
  t_owned_gen = generation;
  int code = timed_out ? AD_HTTP_TIMEOUT_ERR
                       : toviad::http::advance_slot(s, revents, req_object, bulk);
  if (code == kStepContinue) {
    release_busy(index, generation);
  } else {
    InformHttpResult(code, index);
  }
  t_owned_slot = -1;
}

}  // namespace

extern "C" {

void HttpTimerRoutine(int32_t timer_id, void* /*arg*/) {
  {
    std::unique_lock<std::mutex> lock(g_poll_lock);
    // The routine of a poll timer that a shut-down took over may still be on
    // its way out (it was woken and leaves at its next look at the table).
    // The current timer's tick waits for it rather than returning: the Java
    // side need not tick a timer more than once.
    g_routine_idle.wait(lock, [timer_id] {
      return !g_routine_active || g_bTimerQuit == 0 || g_http_timer_id != timer_id;
    });
    // A tick of a timer that is no longer the poll timer: nothing to do.
    if (g_routine_active || g_bTimerQuit == 0 || g_http_timer_id != timer_id) return;
    g_routine_active = true;
  }
  // Cleared on every way out of the passes (all returns below).
  struct PollThreadMark {
    PollThreadMark() { t_on_poll_thread = true; }
    ~PollThreadMark() { t_on_poll_thread = false; }
  } mark;
  // This run's pipe and buffer for the large reads of file downloads, gone
  // when it returns.
  toviad::http::BulkBuffer bulk;
  const int wfd = wake_fd();
  // Steady clock when the passes first found no slot in use (-1: they did).
  int64_t idle_since_ms = -1;
  for (;;) {
    struct pollfd fds[AD_HTTP_SLOT_COUNT + 1];
    int slot_of[AD_HTTP_SLOT_COUNT];
    uint32_t gen_of[AD_HTTP_SLOT_COUNT];
    int n = 0;
    int64_t wait_ms = toviad::http::request_time_limit_ms();
    bool stop = false;
    {
      std::lock_guard<std::mutex> poll_guard(g_poll_lock);
      if (g_bTimerQuit == 0 || g_http_timer_id != timer_id) {
        // Shut down: the timer was taken over and is deleted by the taker.
        g_routine_active = false;
        g_routine_idle.notify_all();
        return;
      }
      std::lock_guard<std::mutex> lock(g_slot_lock);
      const int64_t now = toviad::http::client_now_ms();
      const int32_t limit = toviad::http::request_time_limit_ms();
      bool any = false;
      for (int i = 0; i < AD_HTTP_SLOT_COUNT; ++i) {
        const AdHttpSlot& s = g_soc_slot[i];
        if (!slot_in_use(s)) continue;
        any = true;
        if (s.busy || s.state < SlotState::kConnect) continue;
        const int64_t until_limit = toviad::http::ms_until_limit_passed(s.start_ms, now, limit);
        if (until_limit < wait_ms) wait_ms = until_limit;
        short events = toviad::http::wanted_events(s);
        if (events != 0) {
          fds[n].fd = s.sock;
          fds[n].events = events;
          fds[n].revents = 0;
          slot_of[n] = i;
          gen_of[n] = s.generation;
          ++n;
        }
      }
      if (any) {
        idle_since_ms = -1;
        g_poll_waiting.store(true);
      } else {
        // No request is open: wait for one for the idle time, then stop.
        const int64_t idle_now = steady_ms();
        if (idle_since_ms < 0) idle_since_ms = idle_now;
        const int64_t idle_left = g_poll_idle_ms.load() - (idle_now - idle_since_ms);
        if (idle_left <= 0 || wfd < 0) {
          g_bTimerQuit = 0;
          g_http_timer_id = 0;
          g_routine_active = false;
          g_routine_idle.notify_all();
          stop = true;
        } else {
          wait_ms = idle_left;
          g_poll_waiting.store(true);
        }
      }
    }
    if (stop) {
      ad_delete_timer(timer_id);
      return;
    }
    int count = n;
    if (wfd >= 0) {
      fds[count].fd = wfd;
      fds[count].events = POLLIN;
      fds[count].revents = 0;
      ++count;
    } else if (wait_ms > 20) {
      wait_ms = 20;  // no wake-up descriptor: look again soon
    }
    int rc = poll(fds, static_cast<nfds_t>(count), static_cast<int>(wait_ms));
    g_poll_waiting.store(false);
    if (rc < 0) {
      if (errno == EINTR) continue;
      // The wait itself failed: every request it watched fails.
      for (int k = 0; k < n; ++k) fds[k].revents = POLLNVAL;
    }
    if (wfd >= 0 && fds[n].revents != 0) drain_wake();

    short revents_of[AD_HTTP_SLOT_COUNT] = {};
    bool polled[AD_HTTP_SLOT_COUNT] = {};
    uint32_t polled_gen[AD_HTTP_SLOT_COUNT] = {};
    for (int k = 0; k < n; ++k) {
      revents_of[slot_of[k]] = fds[k].revents;
      polled[slot_of[k]] = true;
      polled_gen[slot_of[k]] = gen_of[k];
    }
    for (int i = 0; i < AD_HTTP_SLOT_COUNT; ++i) {
      process_slot(i, revents_of[i], polled[i], polled_gen[i], &bulk);
    }
  }
}

void ToviAd_HttpInit(void) {
  {
    std::lock_guard<std::mutex> lock(g_slot_lock);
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
    std::lock_guard<std::mutex> lock(g_poll_lock);
    if (g_bTimerQuit == 1) {
      taken = g_http_timer_id;
      g_bTimerQuit = 0;
      g_http_timer_id = 0;
    }
    g_routine_idle.notify_all();
  }
  force_wake();
  for (int i = 0; i < AD_HTTP_SLOT_COUNT; ++i) {
    bool report = false;
    {
      std::unique_lock<std::mutex> lock(g_slot_lock);
      AdHttpSlot& s = g_soc_slot[i];
      g_slot_idle.wait(lock, [&s] { return !s.busy; });
      // A slot still under placement belongs to its placing thread, which
      // finishes it as a request placed after this shut-down.
      if (slot_in_use(s) && s.state >= SlotState::kConnect) {
        s.busy = true;
        t_owned_slot = i;
        t_owned_gen = s.generation;
        report = true;
      }
    }
    if (report) InformHttpResult(AD_HTTP_UNINIT_ERR, i);
    t_owned_slot = -1;
  }
  force_wake();
  if (taken > 0) ad_delete_timer(taken);
}

int32_t ToviAd_SendHttpRequest(const AdHttpReq* req, AdHttpProgressCb progress,
                               AdHttpResultCb result_cb) {
  t_failure_detail = nullptr;
  if (!toviad::http::request_is_sendable(req)) {
    t_failure_detail = req != nullptr && req->url != nullptr &&
                               strncmp(req->url, "https://", 8) == 0
                           ? "https:// cannot be reached by this client"
                           : "the URL or a header line cannot be sent";
    return AD_HTTP_CONNECT_ERR;
  }
  {
    // Looked at again when the request is handed over; this spares a
    // resolution that could only be thrown away.
    std::lock_guard<std::mutex> poll_guard(g_poll_lock);
    if (!placements_open_locked()) return AD_HTTP_UNINIT_ERR;
  }
  int index = claim_slot();
  if (index < 0) return AD_HTTP_SLOT_ERR;

  AdHttpSlot built{};
  if (!copy_request(*req, &built.req)) {
    HttpDinitSocket(index, &built);
    return AD_HTTP_MEM_ERR;
  }
  built.progress_cb = progress;
  built.result_cb = result_cb;
  built.url_info = static_cast<AdHttpUrl*>(ad_calloc(static_cast<int>(sizeof(AdHttpUrl))));
  if (built.url_info == nullptr) {
    HttpDinitSocket(index, &built);
    return AD_HTTP_MEM_ERR;
  }
  int split = toviad::http::split_url(built.req->url, built.url_info);
  if (split != 0) {
    HttpDinitSocket(index, &built);
    return split;
  }
  built.start_ms = toviad::http::client_now_ms();
  // Resolution may block for a while: no lock is held here.
  if (toviad::http::resolve(built.url_info) != 0) {
    HttpDinitSocket(index, &built);
    return AD_HTTP_DNS_ERR;
  }
  set_placement_state(index, SlotState::kSocket);
  int sock = toviad::http::create_socket(*built.url_info);
  if (sock < 0) {
    t_failure_detail = toviad::util::errno_words(errno);
    HttpDinitSocket(index, &built);
    return AD_HTTP_SOCKET_ERR;
  }
  if (toviad::http::start_connect(sock, *built.url_info) != -2) {
    t_failure_detail = toviad::util::errno_words(errno);
    HttpDinitSocket(index, &built);  // the socket is already closed
    return AD_HTTP_CONNECT_ERR;
  }
  built.sock = sock;
  // Sent at once only while a poll timer is there to take the answer up:
  // a request placed without one waits unsent, connected, until a later
  // placement makes the timer.
  bool routine_there = false;
  {
    std::lock_guard<std::mutex> poll_guard(g_poll_lock);
    routine_there = g_bTimerQuit == 1;
  }
  if (routine_there) toviad::http::send_at_placement(&built);
  bool refused = false;
  {
    std::lock_guard<std::mutex> poll_guard(g_poll_lock);
    refused = !placements_open_locked();
    if (!refused) {
      {
        std::lock_guard<std::mutex> lock(g_slot_lock);
        AdHttpSlot& s = g_soc_slot[index];
        s.sock = sock;
        s.req = built.req;
        s.url_info = built.url_info;
        s.start_ms = built.start_ms;
        s.progress_cb = built.progress_cb;
        s.result_cb = built.result_cb;
        s.send_buf = built.send_buf;
        s.send_len = built.send_len;
        s.send_off = built.send_off;
        slot_transition(&s, SlotState::kConnect);
        if (s.send_off > 0) slot_transition(&s, SlotState::kSend);
      }
      ensure_poll_timer_locked();
    }
  }
  if (refused) {
    // Shut down while it was being placed: it never opens.
    ToviAd_adaptor_socket_close(sock);
    HttpDinitSocket(index, &built);
    return AD_HTTP_UNINIT_ERR;
  }
  wake_routine();
  return index;
}

}  // extern "C"

namespace toviad {
namespace http {

const char* failure_detail() { return t_failure_detail; }

#ifdef TOVIAD_TEST_SEAMS
void wake_polling_routine() { force_wake(); }

void set_poll_idle_ms(int32_t ms) { g_poll_idle_ms.store(ms < 0 ? 0 : ms); }

int32_t poll_idle_ms() { return g_poll_idle_ms.load(); }
#endif

void shut_down_and_free_block(void (*also)()) {
  {
    std::lock_guard<std::mutex> lock(g_poll_lock);
    ++g_closing;
  }
  ToviAd_HttpUnInit();
  ad_global_mem_destroy();
  if (also != nullptr) also();
  {
    std::lock_guard<std::mutex> lock(g_poll_lock);
    --g_closing;
  }
}

bool start_if_stopped() {
  // Under g_poll_lock, as the shut-down counts itself in and out under it:
  // a block is never made inside a shut-down's window, and two starts at
  // once make one block.
  std::lock_guard<std::mutex> lock(g_poll_lock);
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
    std::lock_guard<std::mutex> lock(g_slot_lock);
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
      if (s.state < SlotState::kConnect) return;  // still being placed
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
  std::lock_guard<std::mutex> lock(g_slot_lock);
  for (AdHttpSlot& s : g_soc_slot) {
    if (slot_in_use(s) && s.req != nullptr && s.req->req_object == req_object) {
      s.req->cancelled = 1;
      s.req->req_object = nullptr;
    }
  }
}

}  // extern "C"
