/*
 * Keeps idle streams in a fixed table that is scanned from end to end under locks::http_pool.
 * pool_put fills an entry and evicts an old one if it must; pool_take empties the entry it hands
 * out, so a stream belongs either to the table or to one caller. pool_watch and pool_check go
 * around a poll that the caller makes without the lock, and tickets tie its results back to
 * entries. Streams to be closed are gathered in a Closing and closed after the lock is released.
 */
#include "http/http_pool.h"

#include <string.h>

#include <atomic>
#include <chrono>
#include <mutex>

#include "ad_settings.h"
#include "util/immortal.h"
#include "util/lock_table.h"
#include "util/mutex.h"

namespace toviad {
namespace http {
namespace {

static_assert(AD_SETTING_HTTP_KEEP_ALIVE_MS >= 0, "keep-alive time");
// pool_put relies on the lower bound: once the per-origin limit is reached, at least one entry of
// that origin exists to be evicted.
static_assert(AD_SETTING_HTTP_IDLE_PER_ORIGIN >= 1 &&
                  AD_SETTING_HTTP_IDLE_PER_ORIGIN <= AD_SETTING_HTTP_IDLE_TOTAL,
              "idle connections per origin and in all");

constexpr size_t kHostMax = 255;

struct Idle {
  bool used = false;
  uint32_t ticket = 0;     // new for every connection put here
  bool https = false;
  int port = 0;
  char host[kHostMax + 1] = {};
  AdHttpAddr addr = {};
  uint32_t addr_len = 0;
  HttpStream stream = {-1, nullptr};
  int64_t since_ms = 0;    // idle since (steady clock)
};

struct Pool {
  Idle idle[AD_SETTING_HTTP_IDLE_TOTAL];
  uint32_t next_ticket = 1;
};

using toviad::util::Immortal;
Immortal<Pool> g_pool_storage;
Pool& g_pool GUARDED_BY(locks::http_pool) = g_pool_storage.get();

// Atomic because pool_put reads it before it takes the lock.
std::atomic<int32_t> g_keep_alive_ms{AD_SETTING_HTTP_KEEP_ALIVE_MS};

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// url.host is measured by host_len while the entry's host ends in a NUL, so the lengths are
// compared first and the loop stays within both.
bool same_origin(const Idle& e, const AdHttpUrl& url) {
  if (e.https != (url.https != 0) || e.port != url.port) return false;
  if (url.host_len < 0 || static_cast<size_t>(url.host_len) > kHostMax) return false;
  const size_t n = static_cast<size_t>(url.host_len);
  if (strlen(e.host) != n) return false;
  for (size_t i = 0; i < n; ++i) {
    if (lower(e.host[i]) != lower(url.host[i])) return false;
  }
  return true;
}

// A connection the server has closed (or written to unasked) shows readable.
bool still_open(int sock) {
  struct pollfd p;
  p.fd = sock;
  p.events = POLLIN;
  p.revents = 0;
  // With a zero timeout poll returns at once. Only 0 (no event pending) counts as open; a failed
  // poll (-1) does not.
  return poll(&p, 1, 0) == 0;
}

// Takes an entry out (locks::http_pool held); the caller closes or uses it.
HttpStream take_locked(Idle* e) REQUIRES(locks::http_pool) {
  HttpStream s = e->stream;
  *e = Idle();
  return s;
}

// Streams taken out under the lock, closed after it.
struct Closing {
  // Enough for one call: each stream added from the table leaves its entry unused, so no entry can
  // be added twice.
  HttpStream streams[AD_SETTING_HTTP_IDLE_TOTAL + 1];
  int n = 0;
  void add(HttpStream s) { streams[n++] = s; }
  ~Closing() {
    for (int i = 0; i < n; ++i) stream_close(&streams[i]);
  }
};

}  // namespace

}  // namespace http

namespace locks {
// The idle connections (lock_table.h); never destroyed.
util::Mutex http_pool;
}  // namespace locks

namespace http {

int32_t keep_alive_ms() { return g_keep_alive_ms.load(); }

void set_keep_alive_ms(int32_t ms) {
  g_keep_alive_ms.store(ms < 0 ? AD_SETTING_HTTP_KEEP_ALIVE_MS : ms);
}

bool pool_take(AdHttpUrl* url, HttpStream* stream) {
  // Declared before the lock on purpose: locals are destroyed in reverse order, so the mutex is
  // released before ~Closing closes the streams. Swapping the two lines would close them under the
  // lock.
  Closing closing;
  util::MutexLock lock(locks::http_pool);
  for (;;) {
    Idle* best = nullptr;
    for (Idle& e : g_pool.idle) {
      if (e.used && same_origin(e, *url) && (best == nullptr || e.since_ms >= best->since_ms)) {
        best = &e;
      }
    }
    if (best == nullptr) return false;
    // Copied out first, because take_locked resets the entry that best points to.
    const AdHttpAddr addr = best->addr;
    const uint32_t addr_len = best->addr_len;
    HttpStream s = take_locked(best);
    // Bytes already inside the TLS state are not the next answer's.
    if (!still_open(s.sock) || stream_has_buffered(s)) {
      closing.add(s);
      continue;
    }
    url->addr = addr;
    url->addr_len = addr_len;
    *stream = s;
    return true;
  }
}

void pool_put(const AdHttpUrl& url, HttpStream stream, int64_t now_ms) {
  Closing closing;
  // A host longer than kHostMax would not fit the entry's array, so its stream is closed rather
  // than kept.
  if (keep_alive_ms() <= 0 || url.host_len < 0 || static_cast<size_t>(url.host_len) > kHostMax) {
    closing.add(stream);
    return;
  }
  util::MutexLock lock(locks::http_pool);
  int of_origin = 0;
  Idle* oldest_of_origin = nullptr;
  Idle* oldest = nullptr;
  Idle* free_entry = nullptr;
  for (Idle& e : g_pool.idle) {
    if (!e.used) {
      if (free_entry == nullptr) free_entry = &e;
      continue;
    }
    if (oldest == nullptr || e.since_ms < oldest->since_ms) oldest = &e;
    if (same_origin(e, url)) {
      ++of_origin;
      if (oldest_of_origin == nullptr || e.since_ms < oldest_of_origin->since_ms) {
        oldest_of_origin = &e;
      }
    }
  }
  Idle* target = free_entry;
  // The origin's limit comes before a free entry: an origin at its limit replaces its own oldest
  // connection even when the table has room. Otherwise a free entry is used, and only a full table
  // costs the oldest connection of whatever origin.
  if (of_origin >= AD_SETTING_HTTP_IDLE_PER_ORIGIN) {
    target = oldest_of_origin;
  } else if (target == nullptr) {
    target = oldest;
  }
  if (target->used) closing.add(take_locked(target));
  target->used = true;
  target->ticket = g_pool.next_ticket++;
  target->https = url.https != 0;
  target->port = url.port;
  memcpy(target->host, url.host, static_cast<size_t>(url.host_len));
  target->host[url.host_len] = '\0';
  target->addr = url.addr;
  target->addr_len = url.addr_len;
  target->stream = stream;
  target->since_ms = now_ms;
}

int pool_watch(int64_t now_ms, struct pollfd* fds, uint32_t* tickets, int64_t* wait_ms) {
  Closing closing;
  util::MutexLock lock(locks::http_pool);
  const int64_t keep = keep_alive_ms();
  int n = 0;
  for (Idle& e : g_pool.idle) {
    if (!e.used) continue;
    const int64_t due = e.since_ms + keep;
    // With since_ms 1000 and a keep time of 5000, due is 6000: at 4000 the wait is lowered to at
    // most 2000, at 6000 the connection is closed. A now_ms earlier than since_ms closes it too.
    if (now_ms >= due || now_ms < e.since_ms) {
      closing.add(take_locked(&e));
      continue;
    }
    if (due - now_ms < *wait_ms) *wait_ms = due - now_ms;
    fds[n].fd = e.stream.sock;
    fds[n].events = POLLIN;
    fds[n].revents = 0;
    tickets[n] = e.ticket;
    ++n;
  }
  return n;
}

void pool_check(const struct pollfd* fds, const uint32_t* tickets, int count) {
  Closing closing;
  util::MutexLock lock(locks::http_pool);
  for (int k = 0; k < count; ++k) {
    if (fds[k].revents == 0) continue;
    // Matched by ticket, not by position: between pool_watch and this call the entry may have been
    // taken and filled with another connection, which has a new ticket and must stay.
    for (Idle& e : g_pool.idle) {
      if (e.used && e.ticket == tickets[k]) closing.add(take_locked(&e));
    }
  }
}

void pool_close_all() {
  Closing closing;
  util::MutexLock lock(locks::http_pool);
  for (Idle& e : g_pool.idle) {
    if (e.used) closing.add(take_locked(&e));
  }
}

int pool_count() {
  util::MutexLock lock(locks::http_pool);
  int n = 0;
  for (const Idle& e : g_pool.idle) n += e.used ? 1 : 0;
  return n;
}

}  // namespace http
}  // namespace toviad
