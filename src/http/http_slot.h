// The HTTP client's inner records: the split URL, the answer state of one
// request and the request slot, plus the transfer states.
#ifndef TOVIAD_HTTP_SLOT_H
#define TOVIAD_HTTP_SLOT_H

#include <netinet/in.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/socket.h>

#include "ad_http.h"
#include "http/http_parse.h"

namespace toviad {
namespace http {
class TlsConn;
}  // namespace http
}  // namespace toviad

// The states of a request slot. A slot changes state only through
// slot_transition() and goes back to kFree only through reset_slot().
//   kFree     nobody's
//   kDns      claimed by a placement, its host being resolved
//   kSocket   claimed by a placement, its socket being made and connected
//   kResolving  handed to the polling routine, its host name being looked
//             up by the resolver (the routine watches only its time limit)
//   kResolved the lookup answered (url_info->addr_len 0: no address); the
//             routine makes its socket and connects at its next turn
//   kConnect  handed to the polling routine, the connection under way (a
//             connection from the idle pool goes to kSend at once)
//   kHandshake  https only: the TLS handshake under way (or waiting for the
//             trusted roots to be loaded)
//   kSend     the request text is being sent
//   kRcv      the answer is being received
//   kHeld     reported 0; waits for its caller to release it (its socket is
//             no longer watched, only its time limit)
enum class SlotState : uint8_t {
  kFree = 0,
  kDns,
  kSocket,
  kResolving,
  kResolved,
  kConnect,
  kHandshake,
  kSend,
  kRcv,
  kHeld,
};

// A resolved address of either family.
union AdHttpAddr {
  struct sockaddr sa;
  struct sockaddr_in v4;
  struct sockaddr_in6 v6;
};

// The split URL.
struct AdHttpUrl {
  char* host;           // owned; an IPv6 literal without its brackets
  int32_t host_len;
  char* path;           // owned, from the first '/' after the host; null: none
  int32_t path_len;
  AdHttpAddr addr;      // resolved at placement
  int32_t port;         // 80 (443 for https) unless the URL names one
  uint32_t addr_len;    // bytes of addr in use
  int32_t host_is_ipv6; // 1: the URL gave a bracketed IPv6 literal
  int32_t https;        // 1: "https://", the request goes over TLS
};

// How the end of an answer's body is found.
enum class BodyMode : uint8_t {
  kLength = 0,  // Content-Length bytes (0 when none are due)
  kChunked,     // chunk framing
  kToClose,     // until the server closes
};

// The answer state of one request.
struct AdHttpRsp {
  char* rcvd_buf;          // AD_HTTP_RCV_BUF_SIZE bytes + one zero byte
  char* rsp_header;        // copy of the header block, NUL-terminated
  uint32_t rsp_header_len; // 0 until the header block is complete
  uint16_t status_code;
  bool has_length;         // a Content-Length was named
  uint32_t body_rcvd;      // body bytes so far (decoded, for chunked)
  uint32_t content_len;    // 0 when none is named
  uint32_t fill;           // body bytes held at the start of rcvd_buf
  // Reading state.
  uint32_t head_have;      // bytes of the header block phase in rcvd_buf
  toviad::http::HeadFinder head_finder;
  toviad::http::ChunkDecoder chunks;
  BodyMode body_mode;
  bool head_done;
  bool discard;            // status outside 200..300: the body is read, not kept
  bool keep_alive;         // the server keeps the connection after this answer
  bool overread;           // bytes came past the answer's end: not reusable
  FILE* file;              // the download file while it is being written
};

// One request slot.
struct AdHttpSlot {
  SlotState state;
  int32_t sock;             // from kConnect on
  toviad::http::TlsConn* tls;  // https: the TLS state over sock, owned (from
                               // kHandshake on; null for http)
  AdHttpReq* req;           // the client's copy of the request
  AdHttpUrl* url_info;
  char* send_buf;           // composed at the first writability
  int32_t send_len;
  int32_t send_off;         // bytes of send_buf already sent
  int64_t start_ms;         // placement, on the client's clock
  AdHttpRsp* rsp;           // made at the first receive
  AdHttpProgressCb progress_cb;
  AdHttpResultCb result_cb;
  int32_t sys_errno;        // the system's error behind a failure, 0 when none
  // Ownership between threads, all under the slot table's lock. The other
  // fields, state included, belong to the busy thread while busy is set:
  // nobody else reads them then.
  bool in_use;              // claimed, until the slot is reset
  bool busy;                // a thread works on the slot outside the lock
  bool release_pending;     // released by its caller while busy
  bool in_callback;         // busy in its completion callback (of a held request)
  bool reused;              // its connection came from the idle pool
  bool retried;             // sent once more on a new connection already
  uint32_t generation;      // changes at every claim and every release
};

inline bool slot_in_use(const AdHttpSlot& s) { return s.in_use; }

// Whether the slot belongs to the polling routine (handed over by its
// placement), rather than to a placing thread.
inline bool slot_handed_over(const AdHttpSlot& s) { return s.state >= SlotState::kResolving; }

// Whether the slot has a socket of its own.
inline bool slot_has_socket(const AdHttpSlot& s) { return s.state >= SlotState::kConnect; }

// The only way a slot's state changes, but for its return to kFree (which is
// reset_slot's). Moving to the state it is in changes nothing. Returns false,
// leaving the state alone, for a move the life of a request never makes.
inline bool slot_transition(AdHttpSlot* s, SlotState to) {
  const SlotState from = s->state;
  bool allowed = from == to && to != SlotState::kFree;
  switch (to) {
    case SlotState::kDns:
      allowed = allowed || from == SlotState::kFree;
      break;
    case SlotState::kSocket:
      allowed = allowed || from == SlotState::kDns;
      break;
    case SlotState::kResolving:
      allowed = allowed || from == SlotState::kDns;
      break;
    case SlotState::kResolved:
      allowed = allowed || from == SlotState::kResolving;
      break;
    case SlotState::kConnect:
      // From kSend or kRcv only for a GET sent once more on a new
      // connection after its reused one failed (retry_on_new_connection).
      allowed = allowed || from == SlotState::kSocket || from == SlotState::kResolved ||
                from == SlotState::kSend || from == SlotState::kRcv;
      break;
    case SlotState::kHandshake:
      allowed = allowed || from == SlotState::kConnect;
      break;
    case SlotState::kSend:
      allowed = allowed || from == SlotState::kConnect || from == SlotState::kHandshake;
      break;
    case SlotState::kRcv:
      allowed = allowed || from == SlotState::kSend;
      break;
    case SlotState::kHeld:
      allowed = allowed || from == SlotState::kConnect || from == SlotState::kHandshake ||
                from == SlotState::kSend || from == SlotState::kRcv;
      break;
    case SlotState::kFree:
      allowed = false;
      break;
  }
  if (allowed) s->state = to;
  return allowed;
}

// Claims a free slot (under the slot table's lock) for a placement.
inline bool claim_free_slot(AdHttpSlot* s) {
  if (s->in_use || s->busy || !slot_transition(s, SlotState::kDns)) return false;
  s->in_use = true;
  return true;
}

// The only way a slot becomes free: every field back to its initial value,
// the generation moved on so that nobody mistakes the next request in the
// slot for the last one. What the slot owned must have been taken out before.
inline void reset_slot(AdHttpSlot* s) {
  const uint32_t generation = s->generation;
  *s = AdHttpSlot{};
  s->generation = generation + 1;
}

#endif
