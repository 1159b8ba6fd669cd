// Idle connections kept for reuse (HTTP/1.1 keep-alive), per origin: scheme,
// host and port. A connection is a stream (http_stream.h: the socket, and
// the TLS state over it for https) with the address it goes to; the pool
// does not care which kind it holds.
//
// A connection comes here only after a completely framed answer that did not
// ask for the connection to be closed (connection_reusable). It stays at most
// AD_SETTING_HTTP_KEEP_ALIVE_MS; at most AD_SETTING_HTTP_IDLE_PER_ORIGIN are
// kept per origin and AD_SETTING_HTTP_IDLE_TOTAL in all (the oldest go). The
// polling routine watches the idle ones, so that a server that closes one
// is noticed, and closes them when their time is up; ToviAd_HttpUnInit
// closes them all. With a keep-alive time of 0 nothing is kept and every
// request asks for "Connection: Close".
//
// The pool's lock is a leaf: nothing else is locked while it is held, and
// no stream is closed under it.
#ifndef TOVIAD_HTTP_POOL_H
#define TOVIAD_HTTP_POOL_H

#include <poll.h>
#include <stdint.h>

#include "ad_settings.h"
#include "http/http_slot.h"
#include "http/http_stream.h"

namespace toviad {
namespace http {

// Connections the routine may watch at most: every one the pool holds.
constexpr int kPoolWatchMax = AD_SETTING_HTTP_IDLE_TOTAL;

// How long an idle connection is kept (ms; 0: none is kept).
int32_t keep_alive_ms();
// For test builds (a negative value restores the setting); not exported.
void set_keep_alive_ms(int32_t ms);

// Takes the connection of url's origin that went idle last and is still
// open (one the server has closed meanwhile is closed and skipped): true,
// with its stream in *stream and its address in url->addr; false when there
// is none.
bool pool_take(AdHttpUrl* url, HttpStream* stream);

// Keeps the stream of a connection to url's origin (url->addr, the address
// it goes to) for reuse, as of now_ms (steady clock). Closes it instead when
// nothing is kept; makes room by closing the oldest.
void pool_put(const AdHttpUrl& url, HttpStream stream, int64_t now_ms);

// For one wait of the routine: closes the connections whose time is up at
// now_ms, writes a poll entry (POLLIN) per idle connection into fds (room
// for kPoolWatchMax) with its ticket into tickets, and returns their count;
// *wait_ms is lowered to the time until the next one is due.
int pool_watch(int64_t now_ms, struct pollfd* fds, uint32_t* tickets, int64_t* wait_ms);

// After the wait: closes every watched connection that poll found readable
// (the server closed it, or sent what nobody asked for) or broken, unless it
// has been taken meanwhile.
void pool_check(const struct pollfd* fds, const uint32_t* tickets, int count);

// Closes every idle connection.
void pool_close_all();

// Idle connections now.
int pool_count();

}  // namespace http
}  // namespace toviad

#endif
