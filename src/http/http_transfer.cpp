#include "http/http_transfer.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <strings.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

#include "ad_device.h"
#include "ad_settings.h"
#include "ad_storage.h"
#include "ad_util.h"
#include "http/http_pool.h"
#include "http/http_request.h"
#include "http/http_socket.h"
#include "platform/safe_file.h"
#include "http/http_stream.h"
#include "http/http_tls.h"

namespace toviad {
namespace http {
namespace {

constexpr uint32_t kBufSize = AD_HTTP_RCV_BUF_SIZE;
constexpr uint32_t kMaxBody = 0x7fffffffu;
// The largest body of a media download of the ad engine (req_type 1).
constexpr uint32_t kMaxMedia = AD_SETTING_MEDIA_MAX_BYTES;
constexpr int32_t kMediaDownload = 1;
static_assert(kMaxMedia > 0 && kMaxMedia <= kMaxBody, "media size limit");

std::atomic<int32_t> g_time_limit_ms{AD_HTTP_TIMEOUT_MS};
std::atomic<int64_t (*)()> g_clock{nullptr};
std::atomic<bool> g_splice_downloads{true};
std::atomic<size_t> g_turn_bytes{AD_SETTING_HTTP_TURN_BYTES};

bool would_block(int err) { return err == EAGAIN || err == EWOULDBLOCK || err == EINTR; }

bool has_path(const AdHttpSlot& s) {
  return s.req != nullptr && s.req->fullpath != nullptr && s.req->fullpath[0] != '\0';
}

// The most body bytes a download may write: the media size limit for the
// engine's media downloads, no more than the counters hold for any other.
uint64_t download_limit(const AdHttpSlot& s) {
  return s.req != nullptr && s.req->req_type == kMediaDownload ? kMaxMedia : kMaxBody;
}

// Appends len bytes to the download file, opening it at the first bytes:
// appended to when it exists, created otherwise; never through a link at
// its name, and only a regular file. False when the file cannot be opened
// or a write falls short.
bool append_to_download(AdHttpSlot* s, const char* data, size_t len) {
  AdHttpRsp* r = s->rsp;
  if (r->file == nullptr) {
    errno = 0;
    const int fd = toviad::platform::open_download_file(s->req->fullpath);
    if (fd < 0) {
      s->sys_errno = errno;
      return false;
    }
    r->file = fdopen(fd, "wb");  // "w" of fdopen truncates nothing
    if (r->file == nullptr) {
      s->sys_errno = errno;
      close(fd);
      return false;
    }
    // Pieces are written whole: no stream buffer, one write per piece.
    setvbuf(r->file, nullptr, _IONBF, 0);
  }
  if (len == 0) return true;
  errno = 0;
  int written = ad_write_file(r->file, data, static_cast<int>(len));
  if (written == static_cast<int>(len)) return true;
  s->sys_errno = errno;
  return false;
}

// Writes the fill bytes at the start of the receive buffer to the download
// file (opening it, also with no bytes).
bool flush_piece(AdHttpSlot* s) {
  AdHttpRsp* r = s->rsp;
  if (!append_to_download(s, r->rcvd_buf, r->fill)) return false;
  r->fill = 0;
  return true;
}

// Closes a finished download file; false when the last bytes were lost.
bool close_download(AdHttpRsp* r) {
  if (r->file == nullptr) return true;
  FILE* f = r->file;
  r->file = nullptr;
  return ad_close_file(f) == 0;
}

bool status_ok(uint16_t status) { return static_cast<uint16_t>(status - 200) <= 100; }

// True when the request's header lines ask conditionally (If-None-Match or
// If-Modified-Since): a 304 to it is an answer, not an error.
bool asks_conditionally(const AdHttpSlot& s) {
  if (s.req == nullptr || s.req->header == nullptr || s.req->header_len <= 0) return false;
  static const char* const kNames[] = {"if-none-match:", "if-modified-since:"};
  const char* p = s.req->header;
  const char* const end = p + s.req->header_len;
  while (p < end) {
    for (const char* name : kNames) {
      const size_t n = strlen(name);
      if (static_cast<size_t>(end - p) >= n && strncasecmp(p, name, n) == 0) return true;
    }
    const char* eol = static_cast<const char*>(memchr(p, '\n', static_cast<size_t>(end - p)));
    if (eol == nullptr) break;
    p = eol + 1;
  }
  return false;
}

// A 304 to a conditional request: complete without a body, and no download
// file is made for it.
bool not_modified(const AdHttpSlot& s) {
  return s.rsp->status_code == 304 && !s.rsp->discard;
}

bool body_complete(const AdHttpRsp& r) {
  switch (r.body_mode) {
    case BodyMode::kLength:
      return r.body_rcvd >= r.content_len;
    case BodyMode::kChunked:
      return r.chunks.state == kChunkStateDone;
    case BodyMode::kToClose:
      return false;
  }
  return false;
}

// The answer is complete: write what is left of a download, then report.
int finish(AdHttpSlot* s) {
  AdHttpRsp* r = s->rsp;
  if (r->discard) return AD_HTTP_STATUS_ERR;
  if (has_path(*s) && !not_modified(*s)) {
    if (!flush_piece(s)) return AD_HTTP_FILE_ERR;
    if (!close_download(r)) return AD_HTTP_FILE_ERR;
  }
  return AD_HTTP_OK;
}

// Takes n body-phase bytes at data (at rcvd_buf + fill, or a scratch area
// when the buffer is full), then flushes and decides completion.
int take_body(AdHttpSlot* s, char* data, size_t n, bool scratch, void* req_object) {
  AdHttpRsp* r = s->rsp;
  size_t take = 0;
  if (r->body_mode == BodyMode::kChunked) {
    size_t out = n;
    long rc = decode_chunked(&r->chunks, data, &out);
    if (rc == kParseError) return AD_HTTP_RCV_ERR;
    if (rc > 0) r->overread = true;  // bytes after the last chunk's trailer
    take = out;
  } else if (r->body_mode == BodyMode::kLength) {
    uint32_t left = r->content_len - r->body_rcvd;
    take = n < left ? n : left;  // bytes past the announced length are not body
    if (n > take) r->overread = true;
  } else {
    take = n;
  }
  if (take > 0 && scratch) return AD_HTTP_TOO_LARGE_ERR;  // no room left in memory
  if (static_cast<uint64_t>(r->body_rcvd) + take > kMaxBody) return AD_HTTP_RCV_ERR;
  if (!r->discard && has_path(*s) &&
      static_cast<uint64_t>(r->body_rcvd) + take > download_limit(*s)) {
    return AD_HTTP_TOO_LARGE_ERR;
  }
  if (r->discard) {
    // Counted, never kept: the buffer is reused from its start.
  } else if (!scratch) {
    // Keep the data in the buffer followed by zero bytes.
    if (n > take) memset(data + take, 0, n - take);
    r->fill += static_cast<uint32_t>(take);
  }
  r->body_rcvd += static_cast<uint32_t>(take);

  if (s->progress_cb != nullptr) {
    s->progress_cb(static_cast<int32_t>(r->body_rcvd), static_cast<int32_t>(r->content_len),
                   req_object);
  }
  bool complete = body_complete(*r);
  if (complete) return finish(s);
  if (r->fill >= kBufSize && has_path(*s)) {
    if (!flush_piece(s)) return AD_HTTP_FILE_ERR;
  }
  return kStepContinue;
}

// The header block is complete in the first head_len bytes of the buffer.
int examine_head(AdHttpSlot* s, size_t head_len, void* req_object) {
  AdHttpRsp* r = s->rsp;
  ResponseHead head;
  if (parse_response_head(r->rcvd_buf, head_len, &head) != static_cast<long>(head_len)) {
    return AD_HTTP_RCV_ERR;
  }
  r->rsp_header_len = static_cast<uint32_t>(head_len);
  r->rsp_header = static_cast<char*>(ad_calloc(static_cast<int>(head_len + 1)));
  if (r->rsp_header != nullptr) memcpy(r->rsp_header, r->rcvd_buf, head_len);
  r->status_code = head.status_code;
  r->head_done = true;
  // An answer outside 200 to 300 is still read to its end and then reported
  // -6; its body never reaches the caller (an error comes without one), so it
  // is counted but neither kept nor written to the download file. A 304 to
  // a conditional request is the answer it asked for: reported 0, bodiless.
  r->discard = !status_ok(head.status_code) &&
               !(head.status_code == 304 && asks_conditionally(*s));
  // After an interim answer (1xx) the real one follows on the connection.
  r->keep_alive = head.keep_alive && head.status_code >= 200;

  const uint16_t status = head.status_code;
  if ((status >= 100 && status < 200) || status == 204 || status == 304) {
    r->body_mode = BodyMode::kLength;  // never a body, whatever the headers say
  } else if (head.chunked) {
    r->body_mode = BodyMode::kChunked;
  } else if (head.has_length) {
    r->body_mode = BodyMode::kLength;
    r->has_length = true;
    r->content_len = head.content_len;
  } else {
    r->body_mode = BodyMode::kToClose;
  }
  if (!r->discard && r->has_length && r->content_len > kBufSize && !has_path(*s)) {
    return AD_HTTP_TOO_LARGE_ERR;
  }
  if (!r->discard && r->has_length && has_path(*s) && r->content_len > download_limit(*s)) {
    return AD_HTTP_TOO_LARGE_ERR;  // announced larger than a download may be
  }

  size_t body = r->head_have - head_len;
  if (body > 0) memmove(r->rcvd_buf, r->rcvd_buf + head_len, body);
  memset(r->rcvd_buf + body, 0, r->head_have - body);
  r->fill = 0;
  r->body_rcvd = 0;
  return take_body(s, r->rcvd_buf, body, false, req_object);
}

// Whether the rest of the body may be read in large pieces straight into the
// download file: a kept body going to a file, whose end is a known length or
// the server's close, with nobody to tell of every ordinary piece. Anything
// else (bodies in memory, chunked bodies, progress reports) keeps the
// ordinary pieces of the receive buffer.
bool reads_in_bulk(const AdHttpSlot& s) {
  const AdHttpRsp& r = *s.rsp;
  // TLS must decrypt every byte: https bodies take the ordinary pieces.
  if (s.tls != nullptr) return false;
  if (!r.head_done || r.discard || s.progress_cb != nullptr || !has_path(s)) return false;
  return (r.body_mode == BodyMode::kLength && r.has_length) || r.body_mode == BodyMode::kToClose;
}

// Moves n bytes that wait in the pipe into the download file. Where the file
// cannot take spliced data, they are read out through the receive buffer
// (empty during large reads) and written, and the pipe is given up for the
// rest of the run.
bool pipe_to_file(AdHttpSlot* s, DownloadPipe* download_pipe, int pipe_out, size_t n) {
  char* const buf = s->rsp->rcvd_buf;
  const size_t size = kBufSize;
  if (!append_to_download(s, nullptr, 0)) return false;
  const int fd = fileno(s->rsp->file);
  while (n > 0) {
    long m = splice(pipe_out, nullptr, fd, nullptr, n, SPLICE_F_MOVE);
    if (m > 0) {
      n -= static_cast<size_t>(m);
      continue;
    }
    if (m < 0 && errno == EINTR) continue;
    if (m == 0 || (errno != EINVAL && errno != ENOSYS)) return false;
    while (n > 0) {
      long k = read(pipe_out, buf, n < size ? n : size);
      if (k < 0 && errno == EINTR) continue;
      if (k <= 0 || !append_to_download(s, buf, static_cast<size_t>(k))) return false;
      n -= static_cast<size_t>(k);
    }
    download_pipe->give_up();
  }
  return true;
}

// A send error that says the connection under way was never made.
bool connection_never_made(int err) {
  return err == ECONNREFUSED || err == ENETUNREACH || err == EHOSTUNREACH ||
         err == ETIMEDOUT || err == ENETDOWN;
}

// A receive that failed with the system's error err: a broken answer,
// whose cause the log names.
int receive_failed(AdHttpSlot* s, int err) {
  s->sys_errno = err;
  return AD_HTTP_RCV_ERR;
}

// One large receive of a download (reads_in_bulk), written to its file at
// once: spliced from the socket through the run's pipe into the file, so
// that the bytes never pass through this process, or, where splicing is not
// to be had, received into the run's large buffer and written (the caller
// made sure of one or the other: DownloadPipe::usable). What the ordinary
// buffer still holds is written first.
int receive_bulk(AdHttpSlot* s, DownloadPipe* download_pipe, bool* filled) {
  AdHttpRsp* r = s->rsp;
  if (r->fill > 0 && !flush_piece(s)) return AD_HTTP_FILE_ERR;
  int pipe_in = -1;
  int pipe_out = -1;
  const bool spliced = download_pipe->ends(&pipe_in, &pipe_out);
  char* const buf = spliced ? nullptr : download_pipe->buffer();
  size_t room = spliced ? download_pipe->capacity() : download_pipe->buffer_size();
  if (r->body_mode == BodyMode::kLength) {
    // Nothing past the announced length is read: it is not body.
    size_t left = r->content_len - r->body_rcvd;
    if (left < room) room = left;
  }
  long n = spliced
               ? splice(s->sock, nullptr, pipe_in, nullptr, room, SPLICE_F_MOVE | SPLICE_F_NONBLOCK)
               : recv(s->sock, buf, room, 0);
  if (n < 0) {
    if (would_block(errno)) return kStepContinue;
    if (spliced && (errno == EINVAL || errno == ENOSYS)) {
      // This socket cannot be spliced: receive from now on.
      download_pipe->give_up();
      return kStepContinue;
    }
    return AD_HTTP_RCV_ERR;
  }
  *filled = static_cast<size_t>(n) == room;
  if (n == 0) {
    if (r->body_mode == BodyMode::kToClose) return finish(s);
    return AD_HTTP_RCV_ERR;
  }
  if (static_cast<uint64_t>(r->body_rcvd) + static_cast<uint64_t>(n) > kMaxBody) {
    if (spliced) download_pipe->drop();
    return AD_HTTP_RCV_ERR;
  }
  if (static_cast<uint64_t>(r->body_rcvd) + static_cast<uint64_t>(n) > download_limit(*s)) {
    if (spliced) download_pipe->drop();
    return AD_HTTP_TOO_LARGE_ERR;
  }
  if (spliced) {
    if (!pipe_to_file(s, download_pipe, pipe_out, static_cast<size_t>(n))) {
      download_pipe->drop();  // what it still holds belongs to this request alone
      return AD_HTTP_FILE_ERR;
    }
  } else if (!append_to_download(s, buf, static_cast<size_t>(n))) {
    return AD_HTTP_FILE_ERR;
  }
  r->body_rcvd += static_cast<uint32_t>(n);
  return body_complete(*r) ? finish(s) : kStepContinue;
}

// One receive into the buffer (or, for a download that allows it, into the
// routine's large buffer). *more tells whether more data is likely waiting
// (a plain read took all the room it was given; a TLS read got bytes), *got
// how many bytes it took from the connection.
int receive(AdHttpSlot* s, void* req_object, DownloadPipe* download_pipe, bool* more,
            size_t* got) {
  *more = false;
  *got = 0;
  const bool tls = s->tls != nullptr;
  if (s->rsp == nullptr) {
    AdHttpRsp* r = static_cast<AdHttpRsp*>(ad_calloc(static_cast<int>(sizeof(AdHttpRsp))));
    if (r == nullptr) return AD_HTTP_MEM_ERR;
    r->rcvd_buf = static_cast<char*>(ad_calloc(static_cast<int>(kBufSize + 1)));
    if (r->rcvd_buf == nullptr) {
      ad_free(r);
      return AD_HTTP_MEM_ERR;
    }
    r->head_finder = HeadFinder();
    r->chunks = ChunkDecoder();
    s->rsp = r;
  }
  AdHttpRsp* r = s->rsp;
  slot_transition(s, SlotState::kRcv);

  if (!r->head_done) {
    size_t room = kBufSize - r->head_have;
    errno = 0;
    long n = stream_recv(stream_of(*s), r->rcvd_buf + r->head_have, room);
    if (n == kStreamAgain) return kStepContinue;
    if (n < 0) return receive_failed(s, errno);
    if (n == 0) return AD_HTTP_RCV_ERR;  // closed before the header block ended
    *more = tls || static_cast<size_t>(n) == room;
    *got = static_cast<size_t>(n);
    r->head_have += static_cast<uint32_t>(n);
    size_t head_len = find_head_end(&r->head_finder, r->rcvd_buf, r->head_have);
    if (head_len == 0) {
      // A header block that fills the whole buffer cannot be read.
      return r->head_have >= kBufSize ? AD_HTTP_RCV_ERR : kStepContinue;
    }
    return examine_head(s, head_len, req_object);
  }

  if (download_pipe != nullptr && reads_in_bulk(*s) && download_pipe->usable()) {
    const uint32_t before = r->body_rcvd;
    int rc = receive_bulk(s, download_pipe, more);
    *got = r->body_rcvd - before;
    return rc;
  }
  char scratch[512];
  bool full = r->fill >= kBufSize;
  char* target = full ? scratch : r->rcvd_buf + r->fill;
  size_t room = full ? sizeof(scratch) : kBufSize - r->fill;
  errno = 0;
  long n = stream_recv(stream_of(*s), target, room);
  if (n == kStreamAgain) return kStepContinue;
  if (n < 0) return receive_failed(s, errno);
  *more = n > 0 && (tls || static_cast<size_t>(n) == room);
  *got = static_cast<size_t>(n);
  if (n == 0) {
    // The server closed: the end of a body that runs to the close, a broken
    // answer otherwise.
    if (r->body_mode == BodyMode::kToClose) return finish(s);
    return AD_HTTP_RCV_ERR;
  }
  return take_body(s, target, static_cast<size_t>(n), full, req_object);
}

// Reads while more is likely waiting (a fast sender, bytes inside the TLS
// state), up to the turn's bytes (AD_SETTING_HTTP_TURN_BYTES) so that the
// other requests get their turn. Bytes
// left inside the TLS state are taken up in the next pass without waiting
// (ready_events).
int receive_turn(AdHttpSlot* s, void* req_object, DownloadPipe* download_pipe) {
  const size_t budget = g_turn_bytes.load();
  size_t turn = 0;
  for (;;) {
    bool more = false;
    size_t got = 0;
    int rc = receive(s, req_object, download_pipe, &more, &got);
    if (rc != kStepContinue || !more) return rc;
    turn += got;
    if (turn >= budget) return kStepContinue;
  }
}

// Composes the slot's request text unless it has it already; false when
// memory is exhausted.
bool have_request_text(AdHttpSlot* s) {
  if (s->send_buf != nullptr) return true;
  int32_t len = 0;
  s->send_buf = compose_request(*s->req, *s->url_info, AD_SETTING_WAP_GATEWAY_ADDR, &len,
                                keep_alive_ms() <= 0);
  if (s->send_buf == nullptr) return false;
  s->send_len = len;
  s->send_off = 0;
  return true;
}

// Composes the request text at the first writability, then sends what is
// left of it.
int send_request(AdHttpSlot* s) {
  if (!have_request_text(s)) return AD_HTTP_MEM_ERR;
  slot_transition(s, SlotState::kSend);
  while (s->send_off < s->send_len) {
    errno = 0;
    long n = stream_send(stream_of(*s), s->send_buf + s->send_off,
                         static_cast<size_t>(s->send_len - s->send_off));
    if (n == kStreamAgain) return kStepContinue;
    if (n < 0 && errno != 0) {
      s->sys_errno = errno;
      // Nothing sent yet: the connection itself was never made.
      if (s->send_off == 0 && connection_never_made(errno)) return AD_HTTP_CONNECT_ERR;
    }
    if (n <= 0) return AD_HTTP_SEND_ERR;
    s->send_off += static_cast<int32_t>(n);
  }
  return kStepContinue;
}

// https: the connection is made (or failed); the TLS handshake starts or
// goes on. It waits, without being watched, while the trusted roots are
// loaded; the request text follows the handshake.
int handshake(AdHttpSlot* s) {
  if (s->state == SlotState::kConnect) {
    int err = 0;
    socklen_t len = sizeof(err);
    if (getsockopt(s->sock, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
      return AD_HTTP_CONNECT_ERR;
    }
    slot_transition(s, SlotState::kHandshake);
  }
  if (s->tls == nullptr) {
    int rc = tls_open(s->sock, *s->url_info, &s->tls);
    if (rc == kTlsWaitRoots) return kStepContinue;
    if (rc != 0) return rc;
  }
  long rc = tls_handshake(s->tls);
  if (rc == kStreamAgain) return kStepContinue;
  if (rc != 0) return static_cast<int>(rc);
  return send_request(s);
}

}  // namespace

void send_at_placement(AdHttpSlot* s) {
  // The TLS state is the routine's alone, from the handshake on.
  if (s->url_info != nullptr && s->url_info->https) return;
  struct pollfd p;
  p.fd = s->sock;
  p.events = POLLOUT;
  p.revents = 0;
  if (poll(&p, 1, 0) != 1 || p.revents != POLLOUT || !have_request_text(s)) return;
  long n = send_nosignal(s->sock, s->send_buf, static_cast<size_t>(s->send_len));
  if (n > 0) s->send_off = static_cast<int32_t>(n);
}

bool compose_at_placement(AdHttpSlot* s) { return have_request_text(s); }

bool connection_reusable(const AdHttpSlot& s) {
  const AdHttpRsp* r = s.rsp;
  if (keep_alive_ms() <= 0 || r == nullptr || !r->head_done || !r->keep_alive || r->overread) {
    return false;
  }
  if (s.state != SlotState::kRcv || s.sock < 0 || s.send_off < s.send_len) return false;
  if (r->body_mode == BodyMode::kToClose || !body_complete(*r)) return false;
  return !stream_has_buffered(stream_of(s));
}

int retry_on_new_connection(AdHttpSlot* s, int code) {
  const bool get = s->req != nullptr && s->req->method != AD_HTTP_METHOD_POST;
  const bool nothing_came = s->rsp == nullptr || s->rsp->head_have == 0;
  if (!s->reused || s->retried || !get || !nothing_came ||
      (code != AD_HTTP_SEND_ERR && code != AD_HTTP_RCV_ERR)) {
    return code;
  }
  HttpStream old = stream_of(*s);
  stream_close(&old);
  s->sock = -1;
  s->tls = nullptr;
  s->reused = false;
  s->retried = true;
  s->send_off = 0;
  if (s->rsp != nullptr) {
    // Nothing of the answer came: the state starts afresh.
    ad_free(s->rsp->rcvd_buf);
    ad_free(s->rsp->rsp_header);
    ad_free(s->rsp);
    s->rsp = nullptr;
  }
  int sock = create_socket(*s->url_info);
  if (sock < 0) return AD_HTTP_SOCKET_ERR;
  if (start_connect(sock, *s->url_info) != -2) return AD_HTTP_CONNECT_ERR;
  s->sock = sock;
  slot_transition(s, SlotState::kConnect);
  return kStepContinue;
}

DownloadPipe::~DownloadPipe() {
  if (buffer_ != nullptr) munmap(buffer_, buffer_size());
  drop();
}

bool DownloadPipe::ends(int* in, int* out) {
  if (!g_splice_downloads.load()) return false;
  if (ends_[0] < 0 && !pipe_failed_) {
    if (pipe2(ends_, O_CLOEXEC) != 0) {
      ends_[0] = ends_[1] = -1;
      pipe_failed_ = true;
      return false;
    }
    // As large as the read buffer where the system allows it.
    fcntl(ends_[1], F_SETPIPE_SZ, static_cast<int>(buffer_size()));
    int capacity = fcntl(ends_[1], F_GETPIPE_SZ);
    capacity_ = capacity > 0 ? static_cast<size_t>(capacity) : 4096;
  }
  if (ends_[0] < 0) return false;
  *in = ends_[1];
  *out = ends_[0];
  return true;
}

void DownloadPipe::drop() {
  if (ends_[0] >= 0) close(ends_[0]);
  if (ends_[1] >= 0) close(ends_[1]);
  ends_[0] = ends_[1] = -1;
}

void DownloadPipe::give_up() {
  drop();
  pipe_failed_ = true;
}

bool DownloadPipe::usable() {
  int in = -1;
  int out = -1;
  return ends(&in, &out) || buffer() != nullptr;
}

char* DownloadPipe::buffer() {
  if (buffer_ == nullptr && !buffer_failed_) {
    // Mapped, not taken from the allocator: the pages go back to the system
    // when the run ends, and the allocator's thresholds are left alone.
    void* p = mmap(nullptr, buffer_size(), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                   -1, 0);
    if (p == MAP_FAILED) {
      buffer_failed_ = true;
    } else {
      buffer_ = static_cast<char*>(p);
    }
  }
  return buffer_;
}

size_t DownloadPipe::buffer_size() const { return AD_SETTING_HTTP_DOWNLOAD_READ_SIZE; }

#ifdef TOVIAD_TEST_SEAMS
void set_turn_bytes(size_t bytes) {
  g_turn_bytes.store(bytes > 0 ? bytes : AD_SETTING_HTTP_TURN_BYTES);
}
#endif

int32_t request_time_limit_ms() { return g_time_limit_ms.load(); }

int64_t client_now_ms() {
  int64_t (*now)() = g_clock.load();
  return now != nullptr ? now() : ad_get_sys_time_ms();
}

#ifdef TOVIAD_TEST_SEAMS
void set_download_splicing(bool on) { g_splice_downloads.store(on); }

void set_request_time_limit_ms(int32_t ms) { g_time_limit_ms.store(ms); }

void set_client_clock(int64_t (*now)()) { g_clock.store(now); }
#endif

bool time_limit_passed(int64_t start_ms, int64_t now_ms, int32_t limit_ms) {
  const int64_t elapsed = now_ms - start_ms;
  return elapsed < 0 || elapsed > limit_ms;
}

int64_t ms_until_limit_passed(int64_t start_ms, int64_t now_ms, int32_t limit_ms) {
  if (time_limit_passed(start_ms, now_ms, limit_ms)) return 0;
  return start_ms + limit_ms - now_ms + 1;
}

short wanted_events(const AdHttpSlot& s) {
  switch (s.state) {
    case SlotState::kConnect:
      return POLLOUT;
    case SlotState::kHandshake:
      // Not watched while it waits for the trusted roots (ready_events).
      return s.tls != nullptr ? tls_wanted_events(s.tls) : 0;
    case SlotState::kSend:
      return stream_wanted_events(stream_of(s), s.send_off < s.send_len ? POLLOUT : POLLIN);
    case SlotState::kRcv:
      return stream_wanted_events(stream_of(s), POLLIN);
    case SlotState::kFree:
    case SlotState::kDns:
    case SlotState::kSocket:
    case SlotState::kResolving:
    case SlotState::kResolved:
    case SlotState::kHeld:
      return 0;
  }
  return 0;
}


short ready_events(const AdHttpSlot& s) {
  switch (s.state) {
    case SlotState::kHandshake:
      return s.tls == nullptr && tls_roots_ready() ? POLLOUT : 0;
    case SlotState::kSend:
    case SlotState::kRcv:
      return stream_has_buffered(stream_of(s)) ? POLLIN : 0;
    default:
      return 0;
  }
}

int advance_slot(AdHttpSlot* s, short revents, void* req_object, DownloadPipe* download_pipe) {
  if (revents == 0) return kStepContinue;
  const bool connecting = s->state == SlotState::kConnect || s->state == SlotState::kHandshake;
  if (revents & POLLNVAL) return connecting ? AD_HTTP_CONNECT_ERR : AD_HTTP_RCV_ERR;
  switch (s->state) {
    case SlotState::kConnect: {
      // Writable, or an error: the socket's pending error tells a
      // connection that failed after it was under way (refused,
      // unreachable, timed out).
      int err = 0;
      socklen_t len = sizeof(err);
      if (getsockopt(s->sock, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err != 0) {
        // Reading the error clears it: the request is not sent after it.
        s->sys_errno = err;
        return connection_never_made(err) ? AD_HTTP_CONNECT_ERR : AD_HTTP_SEND_ERR;
      }
      if (s->url_info->https) return handshake(s);
      return send_request(s);
    }
    case SlotState::kHandshake:
      return handshake(s);
    case SlotState::kSend:
      if (s->send_off < s->send_len) return send_request(s);
      return receive_turn(s, req_object, download_pipe);
    case SlotState::kRcv:
      return receive_turn(s, req_object, download_pipe);
    case SlotState::kFree:
    case SlotState::kDns:
    case SlotState::kSocket:
    case SlotState::kResolving:
    case SlotState::kResolved:
    case SlotState::kHeld:
      return kStepContinue;
  }
  return kStepContinue;
}

void free_slot_contents(AdHttpSlot* s) {
  if (s->req != nullptr) {
    ad_free(const_cast<char*>(s->req->url));
    ad_free(const_cast<char*>(s->req->header));
    ad_free(const_cast<void*>(s->req->body));
    ad_free(const_cast<char*>(s->req->fullpath));
    ad_free(s->req);
    s->req = nullptr;
  }
  if (s->url_info != nullptr) {
    clear_url(s->url_info);
    ad_free(s->url_info);
    s->url_info = nullptr;
  }
  ad_free(s->send_buf);
  s->send_buf = nullptr;
  tls_free(s->tls);  // the socket is still open here (see the header)
  s->tls = nullptr;
  if (s->rsp != nullptr) {
    if (s->rsp->file != nullptr) ad_close_file(s->rsp->file);
    ad_free(s->rsp->rcvd_buf);
    ad_free(s->rsp->rsp_header);
    ad_free(s->rsp);
    s->rsp = nullptr;
  }
}

}  // namespace http
}  // namespace toviad
