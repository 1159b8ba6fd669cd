/*
 * Runs a real nginx for the tests, with the file helpers they share. start() makes a temp
 * directory, picks free ports, writes a configuration, spawns the process and polls until every
 * port accepts, with up to five attempts on new ports. The log readers parse what nginx writes
 * into that directory, so they need a start() first. pid_ is positive only while there is a child
 * to signal and wait for, which makes a repeated stop() harmless.
 */
#include "nginx_server.h"

#include <string.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

extern char** environ;

namespace toviad_test {
namespace {

// n ports free on the loopback address, all different: each is held by a
// socket of its own until all are picked (a port given back at once may be
// the next one given out, and two servers of one nginx on one port would
// share it).
std::vector<int> free_ports(size_t n) {
  std::vector<int> fds;
  std::vector<int> ports;
  for (size_t i = 0; i < n; ++i) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in the address is still 0, which asks the kernel for a free one; getsockname then
    // tells which it chose.
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t len = sizeof(a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    fds.push_back(fd);
    ports.push_back(ntohs(a.sin_port));
  }
  // From here on another process may take one of the ports before nginx binds it, which is one
  // reason start() makes several attempts.
  for (int fd : fds) close(fd);
  return ports;
}

bool accepts(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
  close(fd);
  return ok;
}

void remove_tree(const std::string& path) {
  std::vector<char*> argv = {const_cast<char*>("rm"), const_cast<char*>("-rf"),
                             const_cast<char*>(path.c_str()), nullptr};
  pid_t pid;
  // The program is spawned without a shell, so the path is one argument whatever characters it
  // holds. Waiting for it means the tree has been dealt with on return.
  if (posix_spawnp(&pid, "rm", nullptr, nullptr, argv.data(), environ) == 0) {
    int status;
    waitpid(pid, &status, 0);
  }
}

}  // namespace

std::string NginxServer::binary() {
  for (const char* p : {"/usr/sbin/nginx", "/usr/bin/nginx"}) {
    if (access(p, X_OK) == 0) return p;
  }
  return "";
}

NginxServer::NginxServer(const std::string& root_dir, const NginxOptions& options)
    : root_(root_dir), options_(options) {}

NginxServer::~NginxServer() {
  // nginx keeps its logs and pid file in dir_, so it has to be gone before the directory is. dir_
  // is empty when start() never got as far as making one.
  stop();
  if (!dir_.empty()) remove_tree(dir_);
}

std::vector<std::string> NginxServer::access_log() const {
  std::string text;
  std::vector<std::string> lines;
  if (!read_file(dir_ + "/access.log", &text)) return lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    if (nl == std::string::npos) break;  // a line still being written
    lines.push_back(text.substr(at, nl - at));
    at = nl + 1;
  }
  return lines;
}

std::string NginxServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::string NginxServer::tls_url(size_t i, const std::string& path,
                                 const std::string& host) const {
  // An index past the last site gives port 0, as tls_port does.
  return "https://" + host + ":" + std::to_string(tls_port(i)) + path;
}

std::vector<std::string> NginxServer::tls_log() const {
  std::string text;
  std::vector<std::string> lines;
  if (dir_.empty() || !read_file(dir_ + "/tls_access.log", &text)) return lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

bool NginxServer::start() {
  std::string nginx = binary();
  if (nginx.empty()) {
    error_ = "nginx is not installed";
    return false;
  }
  char tmpl[] = "/tmp/toviad-nginx-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) {
    error_ = "no temp dir";
    return false;
  }
  dir_ = tmpl;
  for (int attempt = 0; attempt < 5; ++attempt) {
    // One port more than there are TLS sites: the last becomes the plain HTTP port, and the rest
    // stay matched by index with options_.tls_sites. With two sites, three ports are picked and
    // the third is port_.
    tls_ports_ = free_ports(options_.tls_sites.size() + 1);
    port_ = tls_ports_.back();
    tls_ports_.pop_back();
    std::ostringstream conf;
    // nginx must stay in the foreground: as a daemon it would fork and leave, and pid_ would name
    // a process that has already ended.
    conf << "daemon off;\n";
    if (options_.workers <= 1) {
      conf << "master_process off;\nworker_processes 1;\n";
    } else {
      conf << "worker_processes " << options_.workers << ";\n";
      // A master running as root otherwise hands its workers to an unprivileged user, who may be
      // unable to read the served files or write below dir_.
      if (geteuid() == 0) conf << "user root;\n";
    }
    conf << "pid " << dir_ << "/nginx.pid;\n"
         << "error_log " << dir_ << "/error.log warn;\n"
         << "events { worker_connections 4096; }\n"
         << "http {\n  keepalive_timeout " << options_.keepalive_s << ";\n  sendfile on;\n";
    if (options_.log_connections) {
      conf << "  log_format conn '$connection $request';\n"
           << "  access_log " << dir_ << "/access.log conn;\n";
    } else {
      conf << "  access_log off;\n";
    }
    // The temp paths are moved into dir_ because nginx's built-in locations may not be writable
    // for the user running the tests.
    conf
         << "  default_type application/octet-stream;\n"
         << "  client_body_temp_path " << dir_ << "/body;\n"
         << "  proxy_temp_path " << dir_ << "/proxy;\n"
         << "  fastcgi_temp_path " << dir_ << "/fastcgi;\n"
         << "  uwsgi_temp_path " << dir_ << "/uwsgi;\n"
         << "  scgi_temp_path " << dir_ << "/scgi;\n"
         << "  server {\n    listen 127.0.0.1:" << port_ << ";\n";
    // The port was only known to be free on 127.0.0.1. If it is taken on [::1], nginx exits and
    // the next attempt uses another.
    if (options_.listen_ipv6) conf << "    listen [::1]:" << port_ << ";\n";
    conf << "    root " << root_ << ";\n  }\n";
    if (!tls_ports_.empty()) {
      conf << "  log_format tls '$server_port $ssl_protocol $ssl_session_reused $connection "
              "$request_uri';\n"
           << "  ssl_session_cache shared:tls:1m;\n  ssl_session_tickets on;\n";
    }
    for (size_t i = 0; i < tls_ports_.size(); ++i) {
      const NginxTlsSite& site = options_.tls_sites[i];
      conf << "  server {\n    listen 127.0.0.1:" << tls_ports_[i] << " ssl;\n"
           << "    listen [::1]:" << tls_ports_[i] << " ssl;\n"
           << "    ssl_certificate " << site.cert << ";\n"
           << "    ssl_certificate_key " << site.key << ";\n"
           << "    ssl_protocols " << site.protocols << ";\n"
           << "    ssl_prefer_server_ciphers " << (site.server_order ? "on" : "off") << ";\n"
           << "    access_log " << dir_ << "/tls_access.log tls;\n"
           << "    root " << root_ << ";\n  }\n";
    }
    conf << "}\n";
    std::string conf_path = dir_ + "/nginx.conf";
    if (!write_file(conf_path, conf.str())) {
      error_ = "cannot write the configuration";
      return false;
    }
    std::string error_log = dir_ + "/error.log";
    // -e names the error log before the configuration is read, so a complaint about the
    // configuration itself also reaches the file quoted in error_.
    std::vector<char*> argv = {const_cast<char*>(nginx.c_str()),
                               const_cast<char*>("-p"),
                               const_cast<char*>(dir_.c_str()),
                               const_cast<char*>("-e"),
                               const_cast<char*>(error_log.c_str()),
                               const_cast<char*>("-c"),
                               const_cast<char*>(conf_path.c_str()),
                               nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // nginx gets this process's environment but for what is preloaded into
    // it (a test's shim, a sanitizer's runtime, or under qemu-user a library
    // of the emulated machine): none of that is nginx's.
    std::vector<char*> env;
    for (char** e = environ; *e != nullptr; ++e) {
      if (strncmp(*e, "LD_PRELOAD=", 11) != 0) env.push_back(*e);
    }
    env.push_back(nullptr);
    if (posix_spawn(&pid_, nginx.c_str(), &actions, nullptr, argv.data(), env.data()) != 0) {
      posix_spawn_file_actions_destroy(&actions);
      error_ = "cannot start nginx";
      pid_ = -1;
      return false;
    }
    posix_spawn_file_actions_destroy(&actions);
    // 200 polls 25 ms apart give nginx about five seconds for each attempt.
    for (int i = 0; i < 200; ++i) {
      bool all = accepts(port_);
      for (int p : tls_ports_) all = all && accepts(p);
      if (all) return true;
      int status;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        // waitpid has reaped the child, so its number may be reused; clearing pid_ turns the
        // stop() below into a no-op.
        pid_ = -1;
        break;  // it exited (port taken?): try another port
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    stop();
  }
  std::string log;
  // The attempts share dir_ and nginx appends to its log, so the text can hold messages from
  // several of them.
  read_file(dir_ + "/error.log", &log);
  error_ = "nginx did not start: " + log;
  return false;
}

void NginxServer::stop() {
  // This guard matters beyond saving work: kill with 0 or a negative number signals a whole
  // process group, or with -1 every process it may reach.
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  for (int i = 0; i < 200; ++i) {
    int status;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // After about two seconds of polling (200 times 10 ms) the process is killed outright, so the
  // blocking waitpid below can't hang on an nginx that ignores SIGTERM.
  kill(pid_, SIGKILL);
  int status;
  waitpid(pid_, &status, 0);
  pid_ = -1;
}

TempDir::TempDir() {
  char tmpl[] = "/tmp/toviad-test-XXXXXX";
  if (mkdtemp(tmpl) != nullptr) path_ = tmpl;
  // mkdtemp makes the directory with mode 0700; 0755 also lets processes of other users enter it
  // and read.
  chmod(path_.c_str(), 0755);
}

TempDir::~TempDir() {
  if (!path_.empty()) remove_tree(path_);
}

bool write_file(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  // A path that can't be opened leaves the stream failed, the write does nothing, and the result
  // is false.
  return static_cast<bool>(out);
}

bool read_file(const std::string& path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  // An empty file inserts nothing and still gives an empty string and true; false is for a file
  // that can't be opened, and *out is then left alone.
  s << in.rdbuf();
  *out = s.str();
  return true;
}

bool file_exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

std::string pattern_bytes(size_t n, unsigned seed) {
  std::string out(n, '\0');
  // A linear congruential generator on 32-bit unsigned numbers, where overflow simply wraps. The
  // same seed gives the same bytes, and a shorter result is a prefix of a longer one. Bits 16 to
  // 23 are taken because the lowest bits of such a generator repeat after few steps. With seed 0,
  // x starts at 1, becomes 1103527590, and the first byte is 198.
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    out[i] = static_cast<char>(x >> 16);
  }
  return out;
}

}  // namespace toviad_test
