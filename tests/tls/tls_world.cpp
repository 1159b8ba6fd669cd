#include "tls_world.h"

#include <fcntl.h>
#include <spawn.h>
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

StderrCapture::StderrCapture() {
  fflush(stderr);
  saved_ = dup(2);
  int fd = open(dir_.file("stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd >= 0) {
    dup2(fd, 2);
    close(fd);
  }
}

StderrCapture::~StderrCapture() {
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
