// nginx from Debian's packages, started by a test on loopback with a
// configuration of its own in a temp directory, serving the files of a
// directory; stopped (and waited for) by the destructor.
#ifndef TOVIAD_TEST_HTTP_NGINX_SERVER_H
#define TOVIAD_TEST_HTTP_NGINX_SERVER_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace toviad_test {

// A TLS server of the same nginx: its own port (on 127.0.0.1 and [::1]),
// certificate and protocols, the same files.
struct NginxTlsSite {
  std::string cert;                          // PEM file of the certificate
  std::string key;                           // PEM file of its key
  std::string protocols = "TLSv1.2 TLSv1.3"; // nginx's ssl_protocols
  bool server_order = false;                 // ssl_prefer_server_ciphers on
};

struct NginxOptions {
  int workers = 1;            // worker processes (1: a single process)
  bool listen_ipv6 = false;   // also listen on [::1]
  int keepalive_s = 0;        // keepalive_timeout (0: every answer closes)
  bool log_connections = false;  // access log lines "$connection $request"
  std::vector<NginxTlsSite> tls_sites;
};

class NginxServer {
 public:
  // The nginx binary, or "" when it is not installed.
  static std::string binary();

  NginxServer(const std::string& root_dir, const NginxOptions& options = NginxOptions());
  ~NginxServer();
  NginxServer(const NginxServer&) = delete;
  NginxServer& operator=(const NginxServer&) = delete;

  // Starts nginx and waits until it accepts connections; false (with the
  // reason in error()) when it does not.
  bool start();
  void stop();
  int port() const { return port_; }
  std::string url(const std::string& path) const;
  // The port of TLS site i, and "https://<host>:<port>" + path for it.
  int tls_port(size_t i) const { return i < tls_ports_.size() ? tls_ports_[i] : 0; }
  std::string tls_url(size_t i, const std::string& path,
                      const std::string& host = "localhost") const;
  // The lines the TLS sites logged so far, one per request:
  // "<port> <protocol> <r when the session was resumed, else .> <connection> <uri>".
  std::vector<std::string> tls_log() const;
  const std::string& error() const { return error_; }
  // The access log's lines so far (log_connections), each
  // "<connection serial> <request line>".
  std::vector<std::string> access_log() const;

 private:
  std::string root_;
  NginxOptions options_;
  std::string dir_;
  int port_ = 0;
  std::vector<int> tls_ports_;
  pid_t pid_ = -1;
  std::string error_;
};

// A fresh directory under the system's temp directory; removed with its
// contents by the destructor.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Writes data to path; false on failure.
bool write_file(const std::string& path, const std::string& data);
// The whole content of path; false when it cannot be read.
bool read_file(const std::string& path, std::string* out);
bool file_exists(const std::string& path);
// Deterministic bytes of every value, for bodies and files.
std::string pattern_bytes(size_t n, unsigned seed = 1);

}  // namespace toviad_test

#endif
