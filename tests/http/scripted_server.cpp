/*
 * Plays scripted TCP conversations to HTTP clients under test. One acceptor thread takes
 * connections and starts a worker thread for each; the worker walks its script step by step and
 * reports what it read. Requests, slow-read bytes and finished counts are updated under one mutex,
 * and one condition variable wakes both the tests that wait on them and the workers that are
 * pausing. The stop flag is polled in the read and accept loops and ends pauses early, so shutdown
 * can join the acceptor first and the workers after it. A separate listener accepts nothing and
 * only gives clients a port to connect to.
 */
#include "scripted_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

namespace toviad_test {
namespace {

constexpr int kIoTimeoutMs = 10000;   // any single read or write
constexpr int kHoldLimitMs = 120000;  // a held connection, at most

using Clock = std::chrono::steady_clock;

// Sends all of data, looping because send may take only part of it. False ends the script in
// serve().
bool send_all(int fd, const std::string& data) {
  size_t at = 0;
  while (at < data.size()) {
    pollfd p = {fd, POLLOUT, 0};
    if (poll(&p, 1, kIoTimeoutMs) != 1) return false;
    // MSG_NOSIGNAL turns a write to a connection the peer has closed into an error return; a
    // SIGPIPE would end the test process.
    ssize_t n = ::send(fd, data.data() + at, data.size() - at, MSG_NOSIGNAL);
    if (n <= 0) return false;
    at += static_cast<size_t>(n);
  }
  return true;
}

// Searches a lowercase copy, as header names ignore case. The leading line break in the pattern
// keeps it from matching the tail of a longer header name. Without the header the body counts as
// empty.
size_t content_length(const std::string& head) {
  std::string lower;
  for (char c : head) lower += static_cast<char>(tolower(static_cast<unsigned char>(c)));
  size_t at = lower.find("\r\ncontent-length:");
  if (at == std::string::npos) return 0;
  // The pattern is 17 characters long, line break included; strtoul skips the blanks after the
  // colon.
  return static_cast<size_t>(strtoul(lower.c_str() + at + 17, nullptr, 10));
}

}  // namespace

std::vector<Step> answer(const std::string& head, const std::string& body) {
  return {Step::read_request(), Step::send(head + body), Step::close()};
}

// Wraps the one script in a list of one, so every connection plays it.
ScriptedServer::ScriptedServer(std::vector<Step> script, int family)
    : ScriptedServer(std::vector<std::vector<Step>>{std::move(script)}, family) {}

ScriptedServer::ScriptedServer(std::vector<std::vector<Step>> per_connection, int family)
    : scripts_(std::move(per_connection)), family_(family) {
  // The address below leaves the port at 0, so the kernel picks a free one and getsockname reads
  // it back.
  listen_fd_ = socket(family_, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  if (family_ == AF_INET6) {
    sockaddr_in6 a = {};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t len = sizeof(a);
    getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin6_port);
  } else {
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t len = sizeof(a);
    getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  listen(listen_fd_, 64);
  // Started last: the thread uses the listening socket, and port_ is already set for url().
  acceptor_ = std::thread([this] { accept_loop(); });
}

ScriptedServer::~ScriptedServer() { stop(); }

std::string ScriptedServer::url(const std::string& path) const {
  std::string host = family_ == AF_INET6 ? "[::1]" : "127.0.0.1";
  return "http://" + host + ":" + std::to_string(port_) + path;
}

std::vector<std::string> ScriptedServer::requests() const {
  std::lock_guard<std::mutex> g(lock_);
  return requests_;
}

size_t ScriptedServer::slow_read_bytes() const {
  std::lock_guard<std::mutex> g(lock_);
  return slow_read_bytes_;
}

// The lock is given up while waiting, so workers can add requests. A request that broke off counts
// too, since serve() records it all the same.
bool ScriptedServer::wait_requests(size_t n, int timeout_ms) const {
  std::unique_lock<std::mutex> g(lock_);
  return changed_.wait_for(g, std::chrono::milliseconds(timeout_ms),
                           [&] { return requests_.size() >= n; });
}

bool ScriptedServer::wait_finished(int n, int timeout_ms) const {
  std::unique_lock<std::mutex> g(lock_);
  return changed_.wait_for(g, std::chrono::milliseconds(timeout_ms),
                           [&] { return finished_.load() >= n; });
}

void ScriptedServer::stop() {
  // Only the first call does the work; a later one, such as the destructor's after an explicit
  // stop(), returns at once.
  if (stop_.exchange(true)) return;
  changed_.notify_all();
  // The acceptor goes first: once it has ended, workers_ can no longer grow and nothing polls the
  // listening socket.
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard<std::mutex> g(lock_);
    // The threads are moved out so that they can be joined without the lock, which each worker
    // needs to count itself finished.
    workers.swap(workers_);
  }
  for (std::thread& t : workers) t.join();
  if (listen_fd_ >= 0) ::close(listen_fd_);
  listen_fd_ = -1;
}

// Sleeps up to ms, or until the server stops; true means stopping. Other notifications only make
// it check the flag again.
bool ScriptedServer::stopping_wait(int ms) {
  std::unique_lock<std::mutex> g(lock_);
  return changed_.wait_for(g, std::chrono::milliseconds(ms), [&] { return stop_.load(); });
}

void ScriptedServer::accept_loop() {
  while (!stop_.load()) {
    pollfd p = {listen_fd_, POLLIN, 0};
    // The short timeout lets the loop look at stop_ about every 50 ms when no client comes.
    if (poll(&p, 1, 50) != 1) continue;
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    const int index = connections_++;
    std::lock_guard<std::mutex> g(lock_);
    workers_.emplace_back([this, fd, index] { serve(fd, index); });
  }
}

// Appends to out until the head and its declared body are there. One deadline covers the whole
// request, and polling in 100 ms slices lets stop() end it sooner. False on timeout, stop, error
// or early end of stream, with the bytes so far left in out.
bool ScriptedServer::read_request(int fd, std::string* out) {
  auto deadline = Clock::now() + std::chrono::milliseconds(kIoTimeoutMs);
  size_t head_end = std::string::npos;
  size_t need = 0;
  char buf[65536];
  while (Clock::now() < deadline && !stop_.load()) {
    if (head_end == std::string::npos) {
      head_end = out->find("\r\n\r\n");
      if (head_end != std::string::npos) {
        head_end += 4;
        // For "POST / HTTP/1.1" with "Content-Length: 5" as its only header, the blank line is
        // found at 34, so head_end is 38 and need is 43.
        need = head_end + content_length(out->substr(0, head_end));
      }
    }
    if (head_end != std::string::npos && out->size() >= need) return true;
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 100) != 1) continue;
    ssize_t n = recv(fd, buf, sizeof(buf), 0);
    if (n <= 0) return false;
    out->append(buf, static_cast<size_t>(n));
  }
  return false;
}

void ScriptedServer::serve(int fd, int index) {
  // With two scripts, connections 0 and 1 play their own and connection 5 plays script 1.
  const size_t which = static_cast<size_t>(index) < scripts_.size() ? static_cast<size_t>(index)
                                                                   : scripts_.size() - 1;
  for (const Step& step : scripts_[which]) {
    if (stop_.load()) break;
    bool go_on = true;
    switch (step.kind) {
      case Step::kReadRequest: {
        std::string request;
        go_on = read_request(fd, &request);
        {
          std::lock_guard<std::mutex> g(lock_);
          // Recorded even if reading failed, so a test can see a partial or empty request.
          requests_.push_back(request);
        }
        changed_.notify_all();
        break;
      }
      case Step::kSend:
        go_on = send_all(fd, step.data);
        break;
      case Step::kSleep:
        stopping_wait(step.ms);
        break;
      case Step::kClose:
        ::close(fd);
        // Marks the descriptor as closed; closing it again below could hit a number already reused
        // by another thread.
        fd = -1;
        go_on = false;
        break;
      case Step::kReset: {
        // Lingering switched on with zero seconds makes close drop unsent data and send a reset in
        // place of the normal end of stream.
        linger l = {1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof(l));
        ::close(fd);
        fd = -1;
        go_on = false;
        break;
      }
      case Step::kHold:
        stopping_wait(kHoldLimitMs);
        break;
      case Step::kSlowRead: {
        char buf[4096];
        auto deadline = Clock::now() + std::chrono::milliseconds(kHoldLimitMs);
        while (!stop_.load() && Clock::now() < deadline) {
          pollfd p = {fd, POLLIN, 0};
          if (poll(&p, 1, 100) != 1) continue;
          ssize_t n = recv(fd, buf, sizeof(buf), 0);
          // End of stream or an error ends only this step; steps after it still run.
          if (n <= 0) break;
          {
            std::lock_guard<std::mutex> g(lock_);
            slow_read_bytes_ += static_cast<size_t>(n);
          }
          if (step.ms > 0) stopping_wait(step.ms);
        }
        break;
      }
    }
    if (!go_on) break;
  }
  if (fd >= 0) ::close(fd);
  {
    std::lock_guard<std::mutex> g(lock_);
    // Changed under the lock so that wait_finished() cannot miss the change between its check and
    // its sleep.
    finished_++;
  }
  changed_.notify_all();
}

SilentListener::SilentListener() {
  fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  // The kernel completes handshakes for queued connections by itself, so a client connects and can
  // send, but no answer comes.
  listen(fd, 64);
  socklen_t len = sizeof(a);
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
}

SilentListener::~SilentListener() { ::close(fd); }

std::string SilentListener::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port) + path;
}

}  // namespace toviad_test
