// What the https tests share: certificates made once per test program with
// the openssl command line (make_tls_certs.sh), files to serve, and an
// nginx on loopback with one TLS site per kind of certificate and protocol.
#ifndef TOVIAD_TEST_TLS_TLS_WORLD_H
#define TOVIAD_TEST_TLS_TLS_WORLD_H

#include <memory>
#include <string>

#include "nginx_server.h"

namespace toviad_test {

enum TlsSite {
  kSiteRsa,         // RSA, from the test CA, for localhost, TLS 1.2 and 1.3
  kSiteEcdsa,       // ECDSA P-256, likewise
  kSiteIp,          // for 127.0.0.1 and ::1 only
  kSiteWrongHost,   // for other.example only
  kSiteExpired,     // expired on 2021-01-01
  kSiteSelfSigned,  // signed by its own key
  kSiteOtherCa,     // from a CA nobody trusts
  kSiteRsa12,       // RSA, TLS 1.2 only, the server's order of algorithms
  kSiteRsa13,       // RSA, TLS 1.3 only
  kSiteEcdsa12,     // ECDSA, TLS 1.2 only
  kSiteEcdsa13,     // ECDSA, TLS 1.3 only
  kSiteCount,
};

class TlsWorld {
 public:
  // Made at the first call; ok() tells whether all of it is there.
  static TlsWorld& get();

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  // The test CA's PEM file, and a folder holding it as Android keeps roots.
  std::string ca_file() const { return certs_.file("ca.crt"); }
  // Any file make_tls_certs.sh made, e.g. "other_ca_root.crt".
  std::string cert_file(const std::string& name) const { return certs_.file(name); }
  std::string android_roots_dir() const { return certs_.file("roots"); }
  NginxServer& nginx() { return *nginx_; }
  std::string url(TlsSite site, const std::string& path,
                  const std::string& host = "localhost") const {
    return nginx_->tls_url(static_cast<size_t>(site), path, host);
  }
  int port(TlsSite site) const { return nginx_->tls_port(static_cast<size_t>(site)); }
  // The files served: small.txt (1000 bytes), big.bin (1 MiB and 17 bytes).
  const std::string& small_body() const { return small_; }
  const std::string& big_body() const { return big_; }
  std::string served_file(const std::string& name) const { return www_.file(name); }

 private:
  TlsWorld();
  TempDir certs_;
  TempDir www_;
  std::unique_ptr<NginxServer> nginx_;
  std::string small_;
  std::string big_;
  std::string error_;
};

// A TLS server that keeps its connection open: openssl s_server on
// 127.0.0.1 with one of the test certificates, sending to the client what
// the test gives it, in records of 16 KiB (it reads what it sends in pieces
// of that size), and never closing first. Stopped by the destructor.
class HoldingTlsServer {
 public:
  explicit HoldingTlsServer(const std::string& cert_name);
  ~HoldingTlsServer();
  HoldingTlsServer(const HoldingTlsServer&) = delete;
  HoldingTlsServer& operator=(const HoldingTlsServer&) = delete;
  bool ok() const { return pid_ > 0; }
  int port() const { return port_; }
  // Hands bytes to the server, which sends them once a client is there.
  bool send(const std::string& bytes);

 private:
  TempDir dir_;
  int port_ = 0;
  int stdin_ = -1;
  int pid_ = -1;
};

// Everything written to stderr (the library's log, off Android) while it
// lives; text() reads it so far.
class StderrCapture {
 public:
  StderrCapture();
  ~StderrCapture();
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;
  std::string text() const;

 private:
  TempDir dir_;
  int saved_ = -1;
};

}  // namespace toviad_test

#endif
