#include "http/http_tls.h"

#include <arpa/inet.h>
#include <errno.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>

#include <memory>
#include <mutex>
#include <string>

#include "ad_http.h"
#include "ad_settings.h"
#include "http/http_socket.h"
#include "http/http_stream.h"
#include "http/http_tls_roots.h"
#include "mbedtls/net_sockets.h"
#include "mbedtls/oid.h"
#include "mbedtls/ssl.h"
#include "mbedtls/x509_crt.h"
#include "util/ad_log.h"
#include "util/immortal.h"
#include "util/mutex.h"

namespace toviad {
namespace http {

class TlsConn {
 public:
  TlsConn() { mbedtls_ssl_init(&ssl); }
  ~TlsConn() { mbedtls_ssl_free(&ssl); }
  TlsConn(const TlsConn&) = delete;
  TlsConn& operator=(const TlsConn&) = delete;

  mbedtls_ssl_context ssl;
  int sock = -1;
  short want = 0;             // poll events the last blocked call waits for
  bool handshake_done = false;
  bool ip_host = false;       // the URL names an IP address, checked here
  unsigned char ip[16] = {};
  size_t ip_len = 0;
  bool leaf_self_signed = false;
  std::string host;           // for the log
  std::string origin;         // host ":" port, the session cache's key
};

namespace {

// Sessions kept for resumption, one per origin.
struct CachedSession {
  std::string origin;  // empty: unused
  mbedtls_ssl_session session;
  uint64_t used = 0;
};

struct SessionCache {
  SessionCache() {
    for (CachedSession& e : entries) mbedtls_ssl_session_init(&e.session);
  }
  util::Mutex lock;  // a leaf: nothing else is locked while it is held
  CachedSession entries[AD_SETTING_TLS_SESSION_CACHE] GUARDED_BY(lock);
  uint64_t clock GUARDED_BY(lock) = 0;
};

// Never destroyed: a connection may be closed on a timer thread while the
// process exits.
util::Immortal<SessionCache> g_sessions_storage;
SessionCache& g_sessions = g_sessions_storage.get();

void offer_kept_session(TlsConn* c) {
  util::MutexLock guard(g_sessions.lock);
  for (CachedSession& e : g_sessions.entries) {
    if (!e.origin.empty() && e.origin == c->origin) {
      e.used = ++g_sessions.clock;
      mbedtls_ssl_set_session(&c->ssl, &e.session);  // a copy; a stale one is refused there
      return;
    }
  }
}

void keep_session(TlsConn* c) {
  util::MutexLock guard(g_sessions.lock);
  CachedSession* slot = nullptr;
  for (CachedSession& e : g_sessions.entries) {
    if (e.origin == c->origin) {
      slot = &e;
      break;
    }
    if (slot == nullptr || e.used < slot->used) slot = &e;
  }
  mbedtls_ssl_session_free(&slot->session);
  mbedtls_ssl_session_init(&slot->session);
  slot->origin.clear();
  if (mbedtls_ssl_get_session(&c->ssl, &slot->session) == 0) {
    slot->origin = c->origin;
    slot->used = ++g_sessions.clock;
  } else {
    mbedtls_ssl_session_free(&slot->session);
    mbedtls_ssl_session_init(&slot->session);
  }
}

bool would_block(int err) { return err == EAGAIN || err == EWOULDBLOCK || err == EINTR; }

// The socket beneath the TLS state; our own calls, so that a send never
// raises SIGPIPE.
int bio_send(void* ctx, const unsigned char* data, size_t len) {
  TlsConn* c = static_cast<TlsConn*>(ctx);
  long n = send_nosignal(c->sock, data, len);
  if (n >= 0) return static_cast<int>(n);
  if (would_block(errno)) return MBEDTLS_ERR_SSL_WANT_WRITE;
  if (errno == EPIPE || errno == ECONNRESET) return MBEDTLS_ERR_NET_CONN_RESET;
  return MBEDTLS_ERR_NET_SEND_FAILED;
}

int bio_recv(void* ctx, unsigned char* buf, size_t len) {
  TlsConn* c = static_cast<TlsConn*>(ctx);
  long n = recv(c->sock, buf, len, 0);
  if (n >= 0) return static_cast<int>(n);
  if (would_block(errno)) return MBEDTLS_ERR_SSL_WANT_READ;
  if (errno == ECONNRESET) return MBEDTLS_ERR_NET_CONN_RESET;
  return MBEDTLS_ERR_NET_RECV_FAILED;
}

// Called for every certificate of the chain the server sent, the server's
// own last (depth 0): notes whether it signed itself and, for an IP-address
// URL, checks the address against its IP entries (Mbed TLS checks host
// names itself).
int verify_certificate(void* ctx, mbedtls_x509_crt* crt, int depth, uint32_t* flags) {
  TlsConn* c = static_cast<TlsConn*>(ctx);
  if (depth != 0) return 0;
  c->leaf_self_signed = crt->issuer_raw.len == crt->subject_raw.len &&
                        memcmp(crt->issuer_raw.p, crt->subject_raw.p, crt->issuer_raw.len) == 0;
  if (!c->ip_host) return 0;
  bool match = false;
  if (mbedtls_x509_crt_has_ext_type(crt, MBEDTLS_X509_EXT_SUBJECT_ALT_NAME)) {
    for (const mbedtls_x509_sequence* san = &crt->subject_alt_names; san != nullptr;
         san = san->next) {
      const unsigned char type = static_cast<unsigned char>(san->buf.tag) &
                                 MBEDTLS_ASN1_TAG_VALUE_MASK;
      if (type == MBEDTLS_X509_SAN_IP_ADDRESS && san->buf.len == c->ip_len &&
          memcmp(san->buf.p, c->ip, c->ip_len) == 0) {
        match = true;
        break;
      }
    }
  }
  if (!match) *flags |= MBEDTLS_X509_BADCERT_CN_MISMATCH;
  return 0;
}

// The causes of a refused certificate, as the log line names them.
std::string refusal_causes(uint32_t flags, bool self_signed) {
  struct Cause {
    uint32_t flags;
    const char* text;
  };
  static const Cause kCauses[] = {
      {MBEDTLS_X509_BADCERT_EXPIRED, "expired"},
      {MBEDTLS_X509_BADCERT_FUTURE, "not valid yet"},
      {MBEDTLS_X509_BADCERT_CN_MISMATCH, "issued for another host"},
      {MBEDTLS_X509_BADCERT_NOT_TRUSTED, nullptr},  // self-signed or untrusted
      {MBEDTLS_X509_BADCERT_REVOKED, "revoked"},
      {MBEDTLS_X509_BADCERT_BAD_MD | MBEDTLS_X509_BADCERT_BAD_PK | MBEDTLS_X509_BADCERT_BAD_KEY,
       "weak signature or key"},
      {MBEDTLS_X509_BADCERT_KEY_USAGE | MBEDTLS_X509_BADCERT_EXT_KEY_USAGE |
           MBEDTLS_X509_BADCERT_NS_CERT_TYPE,
       "not for servers"},
  };
  std::string out;
  uint32_t named = 0;
  for (const Cause& cause : kCauses) {
    named |= cause.flags;
    if ((flags & cause.flags) == 0) continue;
    if (!out.empty()) out += ", ";
    out += cause.text != nullptr ? cause.text
                                 : (self_signed ? "self-signed" : "not from a trusted root");
  }
  if ((flags & ~named) != 0 || out.empty()) {
    if (!out.empty()) out += ", ";
    out += "not acceptable";
  }
  return out;
}

short want_of(int rc) {
  if (rc == MBEDTLS_ERR_SSL_WANT_READ) return POLLIN;
  if (rc == MBEDTLS_ERR_SSL_WANT_WRITE) return POLLOUT;
  return 0;
}

}  // namespace

bool tls_roots_ready() { return tls_shared_config() != nullptr; }

int tls_open(int sock, const AdHttpUrl& url, TlsConn** out) {
  *out = nullptr;
  const mbedtls_ssl_config* conf = tls_shared_config();
  if (conf == nullptr) return kTlsWaitRoots;
  auto c = std::make_unique<TlsConn>();
  c->sock = sock;
  c->host.assign(url.host, static_cast<size_t>(url.host_len));
  c->origin = c->host + ":" + std::to_string(url.port);
  if (mbedtls_ssl_setup(&c->ssl, conf) != 0) return AD_HTTP_MEM_ERR;
  if (url.host_is_ipv6 && inet_pton(AF_INET6, c->host.c_str(), c->ip) == 1) {
    c->ip_host = true;
    c->ip_len = 16;
  } else if (!url.host_is_ipv6 && inet_pton(AF_INET, c->host.c_str(), c->ip) == 1) {
    c->ip_host = true;
    c->ip_len = 4;
  }
  // A host name goes out as the server name and is checked by Mbed TLS; an
  // address is never sent as a server name (RFC 6066) and is checked by
  // verify_certificate.
  if (mbedtls_ssl_set_hostname(&c->ssl, c->ip_host ? nullptr : c->host.c_str()) != 0) {
    return AD_HTTP_MEM_ERR;
  }
  mbedtls_ssl_set_verify(&c->ssl, verify_certificate, c.get());
  mbedtls_ssl_set_bio(&c->ssl, c.get(), bio_send, bio_recv, nullptr);
  offer_kept_session(c.get());
  *out = c.release();
  return 0;
}

long tls_handshake(TlsConn* c) {
  for (;;) {
    int rc = mbedtls_ssl_handshake(&c->ssl);
    if (rc == 0) {
      c->want = 0;
      c->handshake_done = true;
      // A TLS 1.3 server sends its tickets after the handshake (tls_recv
      // keeps them); a TLS 1.2 session is complete now.
      if (mbedtls_ssl_get_version_number(&c->ssl) == MBEDTLS_SSL_VERSION_TLS1_2) keep_session(c);
      return 0;
    }
    if (rc == MBEDTLS_ERR_SSL_RECEIVED_NEW_SESSION_TICKET) {
      keep_session(c);
      continue;
    }
    c->want = want_of(rc);
    if (c->want != 0) return kStreamAgain;
    const uint32_t flags = mbedtls_ssl_get_verify_result(&c->ssl);
    if (rc == MBEDTLS_ERR_X509_CERT_VERIFY_FAILED || (flags != 0 && flags != UINT32_MAX)) {
      AD_LOGW("https: certificate of %s refused: %s", c->host.c_str(),
              refusal_causes(flags, c->leaf_self_signed).c_str());
      return AD_HTTP_CERT_ERR;
    }
    AD_LOGW("https: handshake with %s failed (-0x%04x)", c->host.c_str(),
            static_cast<unsigned>(-rc));
    return AD_HTTP_CONNECT_ERR;
  }
}

long tls_recv(TlsConn* c, void* buf, size_t len) {
  // A TLS 1.3 ticket read on the way is kept, and the read goes on; a few
  // at most, then the routine's next pass.
  for (int i = 0; i < 4; ++i) {
    int rc = mbedtls_ssl_read(&c->ssl, static_cast<unsigned char*>(buf), len);
    if (rc > 0) {
      c->want = 0;
      return rc;
    }
    if (rc == MBEDTLS_ERR_SSL_RECEIVED_NEW_SESSION_TICKET) {
      keep_session(c);
      continue;
    }
    // The server's close, with or without its close_notify: the body's end
    // where it runs to the close, checked against the framing otherwise.
    if (rc == 0 || rc == MBEDTLS_ERR_SSL_PEER_CLOSE_NOTIFY || rc == MBEDTLS_ERR_SSL_CONN_EOF) {
      return 0;
    }
    c->want = want_of(rc);
    return c->want != 0 ? kStreamAgain : kStreamFailed;
  }
  c->want = 0;
  return kStreamAgain;
}

long tls_send(TlsConn* c, const void* data, size_t len) {
  for (int i = 0; i < 4; ++i) {
    int rc = mbedtls_ssl_write(&c->ssl, static_cast<const unsigned char*>(data), len);
    if (rc >= 0) {
      c->want = 0;
      return rc;
    }
    if (rc == MBEDTLS_ERR_SSL_RECEIVED_NEW_SESSION_TICKET) {
      keep_session(c);
      continue;
    }
    c->want = want_of(rc);
    return c->want != 0 ? kStreamAgain : kStreamFailed;
  }
  c->want = POLLOUT;
  return kStreamAgain;
}

short tls_wanted_events(const TlsConn* c) { return c->want; }

bool tls_has_buffered(const TlsConn* c) {
  return c->handshake_done &&
         (mbedtls_ssl_get_bytes_avail(&c->ssl) > 0 || mbedtls_ssl_check_pending(&c->ssl) != 0);
}

void tls_free(TlsConn* c) {
  if (c == nullptr) return;
  std::unique_ptr<TlsConn> owned(c);
  if (c->handshake_done) mbedtls_ssl_close_notify(&c->ssl);  // once, never waited for
}

void tls_forget_sessions_for_tests() {
  util::MutexLock guard(g_sessions.lock);
  for (CachedSession& e : g_sessions.entries) {
    mbedtls_ssl_session_free(&e.session);
    mbedtls_ssl_session_init(&e.session);
    e.origin.clear();
    e.used = 0;
  }
}

}  // namespace http
}  // namespace toviad
