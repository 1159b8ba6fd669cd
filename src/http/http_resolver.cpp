// The client's resolver: a queue of lookups, a thread or two that work it
// off, and a cache of recent answers.
//
// Everything here is under locks::http_lookup, a leaf: nothing else is locked
// while it is held, and it is never held while getaddrinfo runs or while an
// asker's callback runs. The threads are detached and keep only state that
// is never destroyed (a lookup may still be under way while the process
// exits; getaddrinfo cannot be interrupted).
#include "http/http_resolver.h"

#include <netinet/in.h>
#include <pthread.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "ad_http.h"
#include "ad_settings.h"
#include "http/http_socket.h"
#include "util/immortal.h"
#include "util/lock_table.h"
#include "util/mutex.h"

namespace toviad {
namespace http {
namespace {

static_assert(AD_SETTING_HTTP_RESOLVER_THREADS >= 1, "the resolver needs a thread");
static_assert(AD_SETTING_HTTP_LOOKUP_CACHE_NAMES >= 0, "cache size");

// Each slot waits for one lookup at most; a lookup whose askers have all
// forgotten it may still be running on every thread.
constexpr int kMaxJobs = AD_HTTP_SLOT_COUNT + AD_SETTING_HTTP_RESOLVER_THREADS;
constexpr int kCacheNames = AD_SETTING_HTTP_LOOKUP_CACHE_NAMES > 0
                                ? AD_SETTING_HTTP_LOOKUP_CACHE_NAMES : 1;

struct Waiter {
  uint64_t key;
  int port;
  LookupDone done;
};

// One name to look up, with everyone waiting for it.
struct Job {
  bool used = false;
  bool running = false;
  char host[kLookupNameMax + 1] = {};
  int waiters = 0;
  Waiter waiting[AD_HTTP_SLOT_COUNT] = {};
  uint64_t order = 0;  // queue order: the oldest waiting job runs first
};

struct CacheEntry {
  bool used = false;
  char host[kLookupNameMax + 1] = {};
  AdHttpAddr addr = {};
  uint32_t addr_len = 0;
  int64_t stored_ms = 0;
};

struct State {
  Job jobs[kMaxJobs];
  CacheEntry cache[kCacheNames];
  uint64_t next_order = 1;
  int threads = 0;       // alive
  int idle = 0;          // alive and waiting for work
};

using toviad::util::Immortal;
Immortal<std::condition_variable> g_work_storage;
Immortal<State> g_state_storage;
std::condition_variable& g_work = g_work_storage.get();  // a job was queued
State& g_state GUARDED_BY(locks::http_lookup) = g_state_storage.get();

std::atomic<int32_t> g_cache_ms{AD_SETTING_HTTP_LOOKUP_CACHE_MS};
std::atomic<uint64_t> g_calls{0};

int64_t steady_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Host names match without regard to letter case.
bool same_name(const char* a, const char* b) {
  for (;; ++a, ++b) {
    if (lower(*a) != lower(*b)) return false;
    if (*a == '\0') return true;
  }
}

void set_port(AdHttpAddr* addr, int port) {
  const uint16_t p = htons(static_cast<uint16_t>(port & 0xffff));
  if (addr->sa.sa_family == AF_INET) addr->v4.sin_port = p;
  if (addr->sa.sa_family == AF_INET6) addr->v6.sin6_port = p;
}

// The fresh cache entry of host (locks::http_lookup held), or null.
CacheEntry* cached_locked(const char* host, int64_t now) REQUIRES(locks::http_lookup) {
  const int32_t keep = g_cache_ms.load();
  for (CacheEntry& e : g_state.cache) {
    if (!e.used || !same_name(e.host, host)) continue;
    if (keep <= 0 || now - e.stored_ms > keep || now < e.stored_ms) {
      e.used = false;
      return nullptr;
    }
    return &e;
  }
  return nullptr;
}

// Keeps an answer, in the place of the same name, a free entry or the
// oldest one (locks::http_lookup held).
void store_locked(const char* host, const AdHttpAddr& addr, uint32_t len, int64_t now) REQUIRES(locks::http_lookup) {
  if (g_cache_ms.load() <= 0 || AD_SETTING_HTTP_LOOKUP_CACHE_NAMES <= 0) return;
  CacheEntry* target = nullptr;
  for (CacheEntry& e : g_state.cache) {
    if (e.used && same_name(e.host, host)) {
      target = &e;
      break;
    }
    if (!e.used && target == nullptr) target = &e;
  }
  if (target == nullptr) {
    target = &g_state.cache[0];
    for (CacheEntry& e : g_state.cache) {
      if (e.stored_ms < target->stored_ms) target = &e;
    }
  }
  target->used = true;
  strncpy(target->host, host, kLookupNameMax);
  target->host[kLookupNameMax] = '\0';
  target->addr = addr;
  target->addr_len = len;
  target->stored_ms = now;
}

// The oldest job that waits for a thread (locks::http_lookup held), or null.
Job* next_job_locked() REQUIRES(locks::http_lookup) {
  Job* best = nullptr;
  for (Job& j : g_state.jobs) {
    if (j.used && !j.running && (best == nullptr || j.order < best->order)) best = &j;
  }
  return best;
}

void* worker(void*) {
  locks::http_lookup.lock();
  for (;;) {
    Job* job = next_job_locked();
    if (job == nullptr) {
      ++g_state.idle;
      const bool woke = locks::http_lookup.wait_for(
          g_work, std::chrono::milliseconds(AD_SETTING_HTTP_RESOLVER_IDLE_MS),
          []() REQUIRES(locks::http_lookup) { return next_job_locked() != nullptr; });
      --g_state.idle;
      if (!woke) {
        --g_state.threads;
        locks::http_lookup.unlock();
        return nullptr;
      }
      continue;
    }
    job->running = true;
    char host[kLookupNameMax + 1];
    memcpy(host, job->host, sizeof(host));
    locks::http_lookup.unlock();
    LookupAnswer answer;
    memset(&answer, 0, sizeof(answer));
    answer.addr_len = resolve_host(host, 0, &answer.addr);
    g_calls.fetch_add(1);
    locks::http_lookup.lock();
    if (answer.addr_len > 0) store_locked(host, answer.addr, answer.addr_len, steady_ms());
    // The askers still waiting are told one by one, outside the lock; one
    // that forgets its lookup meanwhile is no longer in the list.
    while (job->waiters > 0) {
      Waiter w = job->waiting[--job->waiters];
      locks::http_lookup.unlock();
      LookupAnswer mine = answer;
      if (mine.addr_len > 0) set_port(&mine.addr, w.port);
      w.done(w.key, mine);
      locks::http_lookup.lock();
    }
    *job = Job();
  }
}

// Starts a resolver thread (locks::http_lookup held); false when none starts.
bool start_thread_locked() REQUIRES(locks::http_lookup) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t id;
  const bool started = pthread_create(&id, &attr, worker, nullptr) == 0;
  pthread_attr_destroy(&attr);
  if (started) ++g_state.threads;
  return started;
}

}  // namespace

}  // namespace http

namespace locks {
// The name lookups and their threads (lock_table.h); never destroyed.
util::Mutex http_lookup;
}  // namespace locks

namespace http {

bool lookup_cached(const char* host, int port, LookupAnswer* out) {
  if (host == nullptr || strlen(host) > kLookupNameMax) return false;
  util::MutexLock lock(locks::http_lookup);
  CacheEntry* e = cached_locked(host, steady_ms());
  if (e == nullptr) return false;
  memset(out, 0, sizeof(*out));
  out->addr = e->addr;
  out->addr_len = e->addr_len;
  set_port(&out->addr, port);
  return true;
}

bool lookup_start(const char* host, int port, uint64_t key, LookupDone done) {
  if (host == nullptr || done == nullptr || strlen(host) > kLookupNameMax) return false;
  util::MutexLock lock(locks::http_lookup);
  // A lookup of the same name that has not yet answered takes one more
  // asker.
  Job* job = nullptr;
  for (Job& j : g_state.jobs) {
    if (j.used && same_name(j.host, host) && j.waiters < AD_HTTP_SLOT_COUNT) {
      job = &j;
      break;
    }
  }
  const bool fresh = job == nullptr;
  if (fresh) {
    for (Job& j : g_state.jobs) {
      if (!j.used) {
        job = &j;
        break;
      }
    }
    if (job == nullptr) return false;
  }
  // Work that waits needs a thread: a free one, or a new one up to the
  // limit; with every thread taken it waits for the first to come free.
  if (fresh) {
    int waiting_jobs = 1;
    for (const Job& j : g_state.jobs) waiting_jobs += j.used && !j.running ? 1 : 0;
    if (g_state.idle < waiting_jobs && g_state.threads < AD_SETTING_HTTP_RESOLVER_THREADS &&
        !start_thread_locked() && g_state.threads == 0) {
      return false;
    }
    *job = Job();
    job->used = true;
    strncpy(job->host, host, kLookupNameMax);
    job->order = g_state.next_order++;
  }
  job->waiting[job->waiters++] = Waiter{key, port, done};
  if (fresh) g_work.notify_one();
  return true;
}

void lookup_forget(uint64_t key) {
  util::MutexLock lock(locks::http_lookup);
  for (Job& j : g_state.jobs) {
    if (!j.used) continue;
    for (int i = 0; i < j.waiters; ++i) {
      if (j.waiting[i].key != key) continue;
      j.waiting[i] = j.waiting[--j.waiters];
      // Nobody waits for a lookup that has not begun: it is dropped. One
      // under way runs to its end and fills the cache.
      if (j.waiters == 0 && !j.running) j = Job();
      return;
    }
  }
}

void lookup_clear_cache() {
  util::MutexLock lock(locks::http_lookup);
  for (CacheEntry& e : g_state.cache) e = CacheEntry();
}

void set_lookup_cache_ms(int32_t ms) {
  g_cache_ms.store(ms < 0 ? AD_SETTING_HTTP_LOOKUP_CACHE_MS : ms);
}

int lookup_thread_count() {
  util::MutexLock lock(locks::http_lookup);
  return g_state.threads;
}

uint64_t lookup_calls() { return g_calls.load(); }

}  // namespace http
}  // namespace toviad
