// A small HTTP server for tests, on loopback (IPv4 or [::1]) and an
// ephemeral port, that plays a script on every connection: read the
// request, send bytes (in pieces, with pauses), close, reset, or hold the
// connection open and say nothing. Every wait is bounded; the destructor
// stops and joins everything.
#ifndef TOVIAD_TEST_HTTP_SCRIPTED_SERVER_H
#define TOVIAD_TEST_HTTP_SCRIPTED_SERVER_H

#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace toviad_test {

struct Step {
  enum Kind {
    kReadRequest,  // read up to the blank line and a Content-Length body
    kSend,         // send data
    kSleep,        // pause ms
    kClose,        // close the connection
    kReset,        // close with a reset (SO_LINGER 0)
    kHold,         // keep the connection open, silent, until the server stops
    kSlowRead,     // read everything the peer sends, ms pause between reads, until it stops
  };
  Kind kind;
  std::string data;
  int ms = 0;

  static Step read_request() { return {kReadRequest, "", 0}; }
  static Step send(std::string d) { return {kSend, std::move(d), 0}; }
  static Step sleep(int ms) { return {kSleep, "", ms}; }
  static Step close() { return {kClose, "", 0}; }
  static Step reset() { return {kReset, "", 0}; }
  static Step hold() { return {kHold, "", 0}; }
  static Step slow_read(int ms) { return {kSlowRead, "", ms}; }
};

// An answer as a list of steps: read the request, send status line and
// headers, then the body, then close.
std::vector<Step> answer(const std::string& head, const std::string& body);

class ScriptedServer {
 public:
  explicit ScriptedServer(std::vector<Step> script, int family = AF_INET);
  // The nth connection (from 0) plays the nth script; those after the last
  // play the last one.
  explicit ScriptedServer(std::vector<std::vector<Step>> per_connection, int family = AF_INET);
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:port" + path, or "http://[::1]:port" + path.
  std::string url(const std::string& path = "/") const;
  // Every request text read so far (head and body), in arrival order.
  std::vector<std::string> requests() const;
  // Bytes read by kSlowRead steps, over all connections.
  size_t slow_read_bytes() const;
  int connections() const { return connections_.load(); }
  // Connections whose script has run to its end.
  int finished() const { return finished_.load(); }
  // Waits until n requests have been read; false after timeout_ms.
  bool wait_requests(size_t n, int timeout_ms) const;
  bool wait_finished(int n, int timeout_ms) const;
  // Stops accepting, ends held connections and joins every thread.
  void stop();

 private:
  void accept_loop();
  void serve(int fd, int index);
  bool read_request(int fd, std::string* out);
  bool stopping_wait(int ms);

  std::vector<std::vector<Step>> scripts_;
  int family_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::atomic<int> finished_{0};
  mutable std::mutex lock_;
  mutable std::condition_variable changed_;
  std::vector<std::string> requests_;
  size_t slow_read_bytes_ = 0;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

// A listening socket that nobody accepts from, and the URL to reach it.
struct SilentListener {
  int fd = -1;
  int port = 0;
  SilentListener();
  ~SilentListener();
  std::string url(const std::string& path = "/") const;
};

}  // namespace toviad_test

#endif
