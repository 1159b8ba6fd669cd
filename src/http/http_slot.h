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

// Transfer states of a slot. 0 to 4 follow a request from placement to its
// answer; AD_HTTP_HELD is a request that reported 0 and waits for its caller
// to release it (its socket is no longer watched, only its time limit).
enum AdHttpState : uint32_t {
  AD_HTTP_DNS = 0,
  AD_HTTP_SOCKET = 1,
  AD_HTTP_CONNECT = 2,
  AD_HTTP_SEND = 3,
  AD_HTTP_RCV = 4,
  AD_HTTP_HELD = 5,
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
  int32_t port;         // 80 unless the URL names one
  uint32_t addr_len;    // bytes of addr in use
  int32_t host_is_ipv6; // 1: the URL gave a bracketed IPv6 literal
};

// How the end of an answer's body is found.
enum AdHttpBodyMode : uint8_t {
  AD_HTTP_BODY_LENGTH = 0,  // Content-Length bytes (0 when none are due)
  AD_HTTP_BODY_CHUNKED = 1, // chunk framing
  AD_HTTP_BODY_TO_CLOSE = 2 // until the server closes
};

// The answer state of one request.
struct AdHttpRsp {
  char* rcvd_buf;          // AD_HTTP_RCV_BUF_SIZE bytes + one zero byte
  uint32_t bytes_rcvd;     // all bytes received, header block included
  uint32_t bytes_expected; // rsp_header_len + content_len (length mode)
  char* rsp_header;        // copy of the header block, NUL-terminated
  uint32_t rsp_header_len; // 0 until the header block is complete
  uint16_t status_code;
  uint16_t has_length;
  uint32_t body_rcvd;      // body bytes so far (decoded, for chunked)
  uint32_t content_len;    // 0 when none is named
  uint32_t fill;           // body bytes held at the start of rcvd_buf
  // Reading state.
  uint32_t head_have;      // bytes of the header block phase in rcvd_buf
  toviad::http::HeadFinder head_finder;
  toviad::http::ChunkDecoder chunks;
  uint8_t body_mode;       // AdHttpBodyMode
  uint8_t head_done;
  uint8_t discard;         // status outside 200..300: the body is read, not kept
  FILE* file;              // the download file while it is being written
};

// One request slot.
struct AdHttpSlot {
  int32_t sock;
  uint32_t state;          // AdHttpState
  AdHttpReq* req;          // the client's copy of the request
  AdHttpUrl* url_info;
  char* send_buf;
  int32_t send_len;
  int64_t start_ms;
  AdHttpRsp* rsp;
  AdHttpProgressCb progress_cb;
  AdHttpResultCb result_cb;
  int32_t in_use;
  // Ownership between threads (all under the slot table's lock).
  int32_t send_off;         // bytes of send_buf already sent
  uint32_t generation;      // changes at every claim and every release
  int32_t busy;             // a thread works on the slot outside the lock
  int32_t release_pending;  // released by its caller while busy
};

#endif
