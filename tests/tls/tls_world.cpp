/*
 * Sets up the servers and files that https tests talk to. The shared world is built once: a shell
 * script makes the certificates, two bodies are written to disk, then nginx starts with one TLS
 * site per row; a failed step leaves its message in error_, which turns ok() false. The holding
 * server takes its certificate from that world and its payload through a pipe to the child's
 * standard input. The stderr capture stands apart and works by swapping descriptor 2.
 */
#include "tls_world.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

extern char** environ;

namespace toviad_test {
namespace {

bool run_script(const std::string& script, const std::string& dir, std::string* error) {
  std::vector<char*> argv = {const_cast<char*>("sh"), const_cast<char*>(script.c_str()),
                             const_cast<char*>(dir.c_str()), nullptr};
  pid_t pid;
  if (posix_spawnp(&pid, "sh", nullptr, nullptr, argv.data(), environ) != 0) {
    *error = "cannot run " + script;
    return false;
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // WEXITSTATUS means something only after a normal exit, so a script killed by a signal is caught
  // by the first test.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    *error = script + " failed (is openssl installed?)";
    return false;
  }
  return true;
}

}  // namespace

TlsWorld& TlsWorld::get() {
  static TlsWorld world;
  return world;
}

TlsWorld::TlsWorld() {
  // Returning here leaves nginx_ null, so ok() must be checked before nginx(), url() or port() is
  // called.
  if (!run_script(TOVIAD_TLS_CERT_SCRIPT, certs_.path(), &error_)) return;
  small_ = pattern_bytes(1000, 7);
  big_ = pattern_bytes(1024 * 1024 + 17, 8);
  if (!write_file(www_.file("small.txt"), small_) || !write_file(www_.file("big.bin"), big_)) {
    error_ = "cannot write the served files";
    return;
  }
  struct Row {
    const char* name;
    const char* protocols;
  };
  // In TlsSite's order.
  const Row rows[kSiteCount] = {
      {"rsa", "TLSv1.2 TLSv1.3"},         {"ecdsa", "TLSv1.2 TLSv1.3"},
      {"ip", "TLSv1.2 TLSv1.3"},          {"wrong_host", "TLSv1.2 TLSv1.3"},
      {"expired", "TLSv1.2 TLSv1.3"},     {"self_signed", "TLSv1.2 TLSv1.3"},
      {"other_ca", "TLSv1.2 TLSv1.3"},    {"rsa", "TLSv1.2"},
      {"rsa", "TLSv1.3"},                 {"ecdsa", "TLSv1.2"},
      {"ecdsa", "TLSv1.3"},
  };
  NginxOptions options;
  // Bound by reference, because the address comparison below picks out the row at index 7; a copy
  // would never match.
  for (const Row& row : rows) {
    NginxTlsSite site;
    site.cert = certs_.file(std::string(row.name) + ".crt");
    site.key = certs_.file(std::string(row.name) + ".key");
    site.protocols = row.protocols;
    // OpenSSL then signs TLS 1.2 key exchanges with RSA-PSS.
    site.server_order = &row == &rows[kSiteRsa12];
    options.tls_sites.push_back(site);
  }
  nginx_ = std::make_unique<NginxServer>(www_.path(), options);
  if (NginxServer::binary().empty()) {
    error_ = "nginx is not installed";
  } else if (!nginx_->start()) {
    error_ = nginx_->error();
  }
}

HoldingTlsServer::HoldingTlsServer(const std::string& cert_name) {
  TlsWorld& w = TlsWorld::get();
  // Another process can take the port between closing the probe and the bind in s_server, so a
  // failed start is tried again on a new port, up to five times.
  for (int attempt = 0; attempt < 5 && pid_ <= 0; ++attempt) {
    // A free port, as the kernel gives one.
    int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t len = sizeof(a);
    getsockname(probe, reinterpret_cast<sockaddr*>(&a), &len);
    close(probe);
    port_ = ntohs(a.sin_port);

    int in[2];
    // Close-on-exec keeps the pipe's write end out of the child, which would otherwise never see
    // end of file; the copy that adddup2 puts on 0 stays open.
    if (pipe2(in, O_CLOEXEC) != 0) return;
    const std::string accept = "127.0.0.1:" + std::to_string(port_);
    const std::string cert = w.cert_file(cert_name + ".crt");
    const std::string key = w.cert_file(cert_name + ".key");
    const std::string out = dir_.file("out");
    std::vector<char*> argv = {const_cast<char*>("openssl"), const_cast<char*>("s_server"),
                               const_cast<char*>("-accept"), const_cast<char*>(accept.c_str()),
                               const_cast<char*>("-cert"), const_cast<char*>(cert.c_str()),
                               const_cast<char*>("-key"), const_cast<char*>(key.c_str()),
                               nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    // Truncated so that an ACCEPT left by an earlier attempt cannot pass for this one's.
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    int rc = posix_spawnp(&pid, "openssl", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    if (rc != 0) {
      close(in[1]);
      return;
    }
    pid_ = pid;
    stdin_ = in[1];
    // It says ACCEPT once it listens.
    bool listening = false;
    // 400 rounds with 5 ms sleeps: about two seconds of waiting at most.
    for (int i = 0; i < 400 && !listening; ++i) {
      std::string text;
      listening = read_file(out, &text) && text.find("ACCEPT") != std::string::npos;
      int status;
      if (!listening && waitpid(pid_, &status, WNOHANG) == pid_) break;
      if (!listening) usleep(5000);
    }
    if (!listening) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
      close(stdin_);
      stdin_ = -1;
    }
  }
}

HoldingTlsServer::~HoldingTlsServer() {
  if (stdin_ >= 0) close(stdin_);
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

// One write may take only part of the bytes, hence the loop. True means the pipe took them, not
// that a client has them.
bool HoldingTlsServer::send(const std::string& bytes) {
  size_t at = 0;
  while (at < bytes.size()) {
    ssize_t n = write(stdin_, bytes.data() + at, bytes.size() - at);
    if (n <= 0) return false;
    at += static_cast<size_t>(n);
  }
  return true;
}

StderrCapture::StderrCapture() {
  // Flushed before the swap, so text already buffered goes to the old stderr and not into the
  // capture.
  fflush(stderr);
  saved_ = dup(2);
  int fd = open(dir_.file("stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd >= 0) {
    dup2(fd, 2);
    close(fd);
  }
}

StderrCapture::~StderrCapture() {
  // Flushed while 2 still leads to the file; later, the text would land in the restored stderr.
  fflush(stderr);
  if (saved_ >= 0) {
    dup2(saved_, 2);
    close(saved_);
  }
}

std::string StderrCapture::text() const {
  fflush(stderr);
  std::string out;
  read_file(dir_.file("stderr"), &out);
  return out;
}

}  // namespace toviad_test
