// Name lookups of the HTTP client, off every caller's thread: a resolver of
// the library's own (at most AD_SETTING_HTTP_RESOLVER_THREADS threads,
// started when a lookup waits and none is free, each ending after
// AD_SETTING_HTTP_RESOLVER_IDLE_MS without work) and a small cache of
// recent answers (AD_SETTING_HTTP_LOOKUP_CACHE_NAMES names, each kept
// AD_SETTING_HTTP_LOOKUP_CACHE_MS).
//
// A lookup that is under way cannot be stopped (getaddrinfo has no way to
// be interrupted); whoever asked for it may forget it instead, and its
// answer then only fills the cache. Lookups of the same name share one call
// to getaddrinfo.
#ifndef TOVIAD_HTTP_RESOLVER_H
#define TOVIAD_HTTP_RESOLVER_H

#include <stdint.h>

#include "http/http_slot.h"

namespace toviad {
namespace http {

// The answer to one lookup: the first address the system's resolver gave
// (IPv4 or IPv6), with the asker's port in it; addr_len 0 when the name
// cannot be resolved.
struct LookupAnswer {
  AdHttpAddr addr;
  uint32_t addr_len;
};

// Called once per lookup that was not forgotten, on a resolver thread, with
// no lock of the resolver held. key is the asker's.
using LookupDone = void (*)(uint64_t key, const LookupAnswer& answer);

// Longest name the resolver takes (a DNS name has at most 253 bytes).
constexpr size_t kLookupNameMax = 255;

// A fresh cached answer for host, with port set in it: true and *out, or
// false (not cached, or cached too long ago). Never blocks on the network.
bool lookup_cached(const char* host, int port, LookupAnswer* out);

// Queues a lookup of host; done(key, answer) follows on a resolver thread.
// False when it cannot be queued (a name longer than kLookupNameMax, no
// room, no thread could be started while none runs): no callback follows.
// A key must not be waiting already.
bool lookup_start(const char* host, int port, uint64_t key, LookupDone done);

// Forgets the lookup of key: its callback does not run unless it is
// running already. A key that is not waiting is ignored.
void lookup_forget(uint64_t key);

// For test builds; not exported. Empties the cache; sets how long an
// answer is kept (ms, 0: not kept; a negative value restores the setting);
// the resolver threads alive now; lookups (calls to getaddrinfo) made so
// far.
void lookup_clear_cache();
void set_lookup_cache_ms(int32_t ms);
int lookup_thread_count();
uint64_t lookup_calls();

}  // namespace http
}  // namespace toviad

#endif
