// HTTP client benchmarks, run in the embedded JVM (the poll timer ticks on a
// java.util.Timer thread). Prints figures; asserts nothing.
//
//   bench_http wait         20 requests answered after 2 s: the poll
//                           thread's CPU share of the wait
//   bench_http throughput   2,000 GETs of 1 KiB from nginx (keep-alive off):
//                           our client, curl --parallel, Java
//                           HttpURLConnection on 20 threads, and wrk's rate
//   bench_http downloads    20 concurrent 16 MiB downloads to files: our
//                           client (wall time, RSS growth), curl, Java
//   bench_http sequential   1,000 GETs of 1 KiB one at a time: latency
//                           (p50, p99) and process CPU per request of our
//                           client, one curl process and Java
//                           HttpURLConnection; our RSS before and after, and
//                           over a long run (10,000 by default)
//
// The server is nginx on loopback, started here, unless the environment
// names one that is already running (run.sh starts it in a network
// namespace of its own, on CPUs of its own):
//   TOVIAD_BENCH_SERVER        base URL, e.g. http://10.213.0.2:8080
//   TOVIAD_BENCH_SERVER_ROOT   its document root: the files are written there
//   TOVIAD_BENCH_SERVER_CPUS   the CPUs kept for it (list, e.g. 11-14); with it
//                              the packet work on its CPUs and on ours (this
//                              process's affinity) is counted and printed
//   TOVIAD_BENCH_SERVER_IF     our end of the link to it (packet counts)
// Also:
//   TOVIAD_BENCH_TMP           where scratch directories go (else $TMPDIR, /tmp)
//   TOVIAD_BENCH_LONG_RUN      requests of the long sequential run
//   TOVIAD_BENCH_SMAPS_DIR     when set, /proc/self/smaps is copied there
//                              before and after the long run
//
// SIGINT, SIGTERM and SIGHUP end the program at once, after stopping what
// it started (the program it waits for, its nginx) and removing its scratch
// directories; the JVM is started with -Xrs so that it leaves them to us.
//
// Besides the lines for a reader, every figure that run.sh turns into a
// result is printed once as "@value <key> <number>" (-1: unavailable).
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <malloc.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <spawn.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ad_http.h"
#include "embedded_jvm.h"
#include "nginx_server.h"
#include "scripted_server.h"

extern char** environ;
using namespace toviad_test;

namespace {

double wall_ms() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

double thread_cpu_ms() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

double rusage_ms(const rusage& u) {
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 +
         (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

double process_cpu_ms() {
  rusage u;
  getrusage(RUSAGE_SELF, &u);
  return rusage_ms(u);
}

long rss_kib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, 6, "VmRSS:") == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// The process's threads (/proc/self/status).
long thread_count() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, 8, "Threads:") == 0) return std::stol(line.substr(8));
  }
  return -1;
}

// What the C heap holds, in KiB: in use by its callers and free but kept
// (every arena of glibc's malloc); -1 without glibc.
struct HeapUse {
  long in_use_kib = -1;
  long free_kib = -1;
};
HeapUse heap_use() {
  HeapUse h;
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33))
  struct mallinfo2 m = mallinfo2();
  h.in_use_kib = static_cast<long>((m.uordblks + m.hblkhd) / 1024);
  h.free_kib = static_cast<long>(m.fordblks / 1024);
#endif
  return h;
}

const char* env_or(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && v[0] != '\0' ? v : fallback;
}

// A figure for run.sh.
void value(const std::string& key, double v) { std::printf("@value %s %.3f\n", key.c_str(), v); }

// ---- scratch directories, and what an interruption stops ----

const char* scratch_base() {
  const char* base = env_or("TOVIAD_BENCH_TMP", "");
  if (base[0] == '\0') base = env_or("TMPDIR", "/tmp");
  return base;
}

int remove_entry(const char* path, const struct stat*, int, struct FTW*) {
  remove(path);
  return 0;
}

// Removes a directory made by ScratchDir and what it holds (never follows a
// link out of it).
void remove_tree(const std::string& path) {
  if (!path.empty()) nftw(path.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

std::mutex g_live_lock;
std::vector<std::string> g_live_dirs;
std::vector<std::function<void()>*> g_live_stops;
std::atomic<pid_t> g_child{0};

// A fresh directory under scratch_base(), removed with its contents by the
// destructor, or on an interruption.
class ScratchDir {
 public:
  ScratchDir() {
    std::string tmpl = std::string(scratch_base()) + "/toviad-bench-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) != nullptr) {
      path_ = buf.data();
      chmod(path_.c_str(), 0755);
      std::lock_guard<std::mutex> g(g_live_lock);
      g_live_dirs.push_back(path_);
    }
  }
  ~ScratchDir() {
    if (path_.empty()) return;
    {
      std::lock_guard<std::mutex> g(g_live_lock);
      g_live_dirs.erase(std::remove(g_live_dirs.begin(), g_live_dirs.end(), path_),
                        g_live_dirs.end());
    }
    remove_tree(path_);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

int g_signal_pipe[2] = {-1, -1};

void on_signal(int sig) {
  unsigned char s = static_cast<unsigned char>(sig);
  ssize_t rc = write(g_signal_pipe[1], &s, 1);
  (void)rc;
}

// A thread that waits for SIGINT, SIGTERM or SIGHUP, then stops the program
// being waited for and every server, removes the scratch directories and
// ends the process.
void watch_signals() {
  if (pipe(g_signal_pipe) != 0) return;
  fcntl(g_signal_pipe[0], F_SETFD, FD_CLOEXEC);
  fcntl(g_signal_pipe[1], F_SETFD, FD_CLOEXEC);
  std::thread([] {
    unsigned char s = 0;
    while (read(g_signal_pipe[0], &s, 1) != 1) {
      if (errno != EINTR) return;
    }
    pid_t child = g_child.load();
    if (child > 0) kill(child, SIGKILL);
    {
      std::lock_guard<std::mutex> g(g_live_lock);
      for (std::function<void()>* stop : g_live_stops) (*stop)();
      for (const std::string& d : g_live_dirs) remove_tree(d);
    }
    std::fprintf(stderr, "bench_http: signal %d, stopped\n", s);
    _exit(128 + s);
  }).detach();
  struct sigaction sa;
  memset(&sa, 0, sizeof(sa));
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
}

constexpr std::chrono::seconds kProgramLimit(300);

// Runs a program, its output captured; returns the wall time in ms, or -1
// when it could not start or did not exit with 0. The child's resource use
// through *usage when not null.
double run_program(const std::vector<std::string>& args, std::string* output,
                   rusage* usage = nullptr) {
  std::string out_path =
      std::string(scratch_base()) + "/toviad-bench-out-" + std::to_string(getpid());
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  double start = wall_ms();
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  g_child.store(pid);
  // A program that hangs is killed after kProgramLimit; it then counts as
  // failed. The child is reaped only after the watchdog knows it has ended.
  std::mutex lock;
  std::condition_variable ended_cv;
  bool ended = false;
  bool killed = false;
  std::thread watchdog([&] {
    std::unique_lock<std::mutex> g(lock);
    if (!ended_cv.wait_for(g, kProgramLimit, [&] { return ended; })) {
      kill(pid, SIGKILL);
      killed = true;
    }
  });
  siginfo_t info;
  while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
  {
    std::lock_guard<std::mutex> g(lock);
    ended = true;
  }
  ended_cv.notify_all();
  watchdog.join();
  int status = 0;
  rusage u;
  memset(&u, 0, sizeof(u));
  wait4(pid, &status, 0, &u);
  g_child.store(0);
  if (killed) std::fprintf(stderr, "bench_http: %s ran over its time limit\n", argv[0]);
  double wall = wall_ms() - start;
  if (usage != nullptr) *usage = u;
  if (output != nullptr) read_file(out_path, output);
  unlink(out_path.c_str());
  if (killed || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return wall;
}

bool have_program(const char* name) {
  std::string out;
  return run_program({"sh", "-c", std::string("command -v ") + name}, &out) >= 0;
}

// ---- the server ----

// nginx with 4 workers serving the files written through add_file: our own
// on loopback, or the one named by TOVIAD_BENCH_SERVER (see the top).
class Server {
 public:
  Server() {
    const char* base = std::getenv("TOVIAD_BENCH_SERVER");
    const char* root = std::getenv("TOVIAD_BENCH_SERVER_ROOT");
    if (base != nullptr && base[0] != '\0' && root != nullptr && root[0] != '\0') {
      base_ = base;
      root_ = root;
    } else {
      local_root_.reset(new ScratchDir());
      root_ = local_root_->path();
    }
    std::lock_guard<std::mutex> g(g_live_lock);
    g_live_stops.push_back(&stop_);
  }
  ~Server() {
    {
      std::lock_guard<std::mutex> g(g_live_lock);
      g_live_stops.erase(std::remove(g_live_stops.begin(), g_live_stops.end(), &stop_),
                         g_live_stops.end());
    }
    stop_();
  }
  bool external() const { return !base_.empty(); }
  bool add_file(const std::string& name, const std::string& data) {
    std::string path = root_ + "/" + name;
    {
      std::lock_guard<std::mutex> g(lock_);
      files_.push_back(path);
    }
    return write_file(path, data);
  }
  bool start(std::string* error) {
    if (external()) return true;  // run.sh waited until it answered
    NginxOptions options;
    options.workers = 4;
    std::lock_guard<std::mutex> g(lock_);
    nginx_.reset(new NginxServer(root_, options));
    if (nginx_->start()) return true;
    *error = nginx_->error();
    return false;
  }
  std::string url(const std::string& path) {
    if (external()) return base_ + path;
    std::lock_guard<std::mutex> g(lock_);
    return nginx_ != nullptr ? nginx_->url(path) : std::string();
  }
  std::string describe() const {
    return external() ? "nginx (4 workers) at " + base_ + ", in its own network namespace"
                      : std::string("nginx (4 workers) on loopback");
  }

 private:
  // Stops our nginx (its own directory goes with it) and deletes the files
  // written into a server's root; also on an interruption.
  void stop() {
    std::lock_guard<std::mutex> g(lock_);
    nginx_.reset();
    for (const std::string& f : files_) unlink(f.c_str());
    files_.clear();
  }

  std::string base_;
  std::string root_;
  std::unique_ptr<ScratchDir> local_root_;
  std::mutex lock_;
  std::unique_ptr<NginxServer> nginx_;
  std::vector<std::string> files_;
  std::function<void()> stop_{[this] { stop(); }};
};

// ---- where the packet work runs ----

std::vector<int> parse_cpu_list(const std::string& list) {
  std::vector<int> cpus;
  std::stringstream in(list);
  std::string part;
  while (std::getline(in, part, ',')) {
    if (part.empty()) continue;
    size_t dash = part.find('-');
    int a = std::atoi(part.substr(0, dash).c_str());
    int b = dash == std::string::npos ? a : std::atoi(part.substr(dash + 1).c_str());
    for (int c = a; c <= b; ++c) cpus.push_back(c);
  }
  return cpus;
}

std::string cpu_list(const std::vector<int>& cpus) {
  std::string out;
  for (size_t i = 0; i < cpus.size();) {
    size_t j = i;
    while (j + 1 < cpus.size() && cpus[j + 1] == cpus[j] + 1) ++j;
    if (!out.empty()) out += ",";
    out += std::to_string(cpus[i]);
    if (j > i) out += "-" + std::to_string(cpus[j]);
    i = j + 1;
  }
  return out;
}

std::vector<int> own_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> cpus;
  if (sched_getaffinity(0, sizeof(set), &set) != 0) return cpus;
  for (int c = 0; c < CPU_SETSIZE; ++c) {
    if (CPU_ISSET(c, &set)) cpus.push_back(c);
  }
  return cpus;
}

// Per-CPU counters of the kernel's network receive work, and the packets of
// our end of the link.
struct PacketCounters {
  std::map<int, long long> processed;  // packets handled (/proc/net/softnet_stat)
  std::map<int, long long> net_rx;     // NET_RX softirq runs (/proc/softirqs)
  std::map<int, long long> softirq;    // softirq time in clock ticks (/proc/stat)
  long long if_rx = 0;                 // packets we received
  long long if_tx = 0;                 // packets we sent (the server received)
};

long long read_number(const std::string& path) {
  std::string s;
  if (!read_file(path, &s)) return 0;
  return std::atoll(s.c_str());
}

PacketCounters read_packet_counters(const std::string& iface) {
  PacketCounters c;
  {
    std::ifstream in("/proc/net/softnet_stat");
    std::string line;
    for (int row = 0; std::getline(in, line); ++row) {
      std::stringstream fields(line);
      std::vector<unsigned long long> f;
      std::string word;
      while (fields >> word) f.push_back(std::stoull(word, nullptr, 16));
      if (f.empty()) continue;
      int cpu = f.size() >= 13 ? static_cast<int>(f[12]) : row;
      c.processed[cpu] = static_cast<long long>(f[0]);
    }
  }
  {
    std::ifstream in("/proc/softirqs");
    std::string line;
    std::vector<int> columns;
    while (std::getline(in, line)) {
      std::stringstream fields(line);
      std::string word;
      fields >> word;
      if (word.compare(0, 3, "CPU") == 0) {
        columns.push_back(std::atoi(word.c_str() + 3));
        while (fields >> word) columns.push_back(std::atoi(word.c_str() + 3));
      } else if (word == "NET_RX:") {
        long long n;
        for (size_t i = 0; i < columns.size() && fields >> n; ++i) c.net_rx[columns[i]] = n;
      }
    }
  }
  {
    std::ifstream in("/proc/stat");
    std::string line;
    while (std::getline(in, line)) {
      if (line.compare(0, 3, "cpu") != 0 || line.size() < 4 || line[3] < '0' || line[3] > '9') {
        continue;
      }
      std::stringstream fields(line.substr(3));
      int cpu;
      long long v[7] = {};
      fields >> cpu;
      for (long long& x : v) fields >> x;
      c.softirq[cpu] = v[6];
    }
  }
  if (!iface.empty()) {
    c.if_rx = read_number("/sys/class/net/" + iface + "/statistics/rx_packets");
    c.if_tx = read_number("/sys/class/net/" + iface + "/statistics/tx_packets");
  }
  return c;
}

// Counts, per client, where the kernel handled the packets while that client
// ran: on the CPUs kept for the server or on ours. Only with
// TOVIAD_BENCH_SERVER_CPUS.
class PacketWork {
 public:
  PacketWork()
      : server_(parse_cpu_list(env_or("TOVIAD_BENCH_SERVER_CPUS", ""))),
        ours_(own_cpus()),
        iface_(env_or("TOVIAD_BENCH_SERVER_IF", "")) {}
  bool enabled() const { return !server_.empty(); }
  void begin() {
    if (enabled()) at_ = read_packet_counters(iface_);
  }
  void end(const std::string& who) {
    if (!enabled()) return;
    PacketCounters now = read_packet_counters(iface_);
    if (totals_.find(who) == totals_.end()) order_.push_back(who);
    Totals& t = totals_[who];
    t.server_rx += now.if_tx - at_.if_tx;
    t.our_rx += now.if_rx - at_.if_rx;
    for (const auto& p : now.processed) add(p.first, p.second - at_.processed[p.first],
                                            &t.processed_server, &t.processed_ours,
                                            &t.processed_other);
    long long ignored = 0;
    for (const auto& p : now.net_rx) add(p.first, p.second - at_.net_rx[p.first],
                                         &t.net_rx_server, &t.net_rx_ours, &ignored);
    for (const auto& p : now.softirq) add(p.first, p.second - at_.softirq[p.first],
                                          &t.ticks_server, &t.ticks_ours, &ignored);
  }
  void print() const {
    if (!enabled()) return;
    const double tick_ms = 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
    std::printf("  packet work, server's CPUs %s, ours %s (link end %s):\n",
                cpu_list(server_).c_str(), cpu_list(ours_).c_str(),
                iface_.empty() ? "?" : iface_.c_str());
    for (const std::string& who : order_) {
      const Totals& t = totals_.at(who);
      long long all = t.processed_server + t.processed_ours + t.processed_other;
      long long runs = t.net_rx_server + t.net_rx_ours;
      std::printf("    %s: packets received by the server %lld, by us %lld; handled on the"
                  " server's CPUs %lld, on ours %lld (%.0f %%), elsewhere %lld;\n"
                  "      NET_RX softirq runs on ours %.0f %%; softirq time (sampled at the tick) %.0f ms on the"
                  " server's CPUs, %.0f ms on ours\n",
                  who.c_str(), t.server_rx, t.our_rx, t.processed_server, t.processed_ours,
                  all > 0 ? 100.0 * t.processed_ours / all : 0.0, t.processed_other,
                  runs > 0 ? 100.0 * t.net_rx_ours / runs : 0.0, t.ticks_server * tick_ms,
                  t.ticks_ours * tick_ms);
    }
  }

 private:
  struct Totals {
    long long server_rx = 0, our_rx = 0;
    long long processed_server = 0, processed_ours = 0, processed_other = 0;
    long long net_rx_server = 0, net_rx_ours = 0;
    long long ticks_server = 0, ticks_ours = 0;
  };
  static bool in(const std::vector<int>& set, int cpu) {
    return std::find(set.begin(), set.end(), cpu) != set.end();
  }
  void add(int cpu, long long delta, long long* server, long long* ours, long long* other) const {
    if (in(server_, cpu)) {
      *server += delta;
    } else if (in(ours_, cpu)) {
      *ours += delta;
    } else {
      *other += delta;
    }
  }
  std::vector<int> server_;
  std::vector<int> ours_;
  std::string iface_;
  PacketCounters at_;
  std::map<std::string, Totals> totals_;
  std::vector<std::string> order_;
};

// ---- our client driving a batch of requests with up to 20 in flight ----

struct Batch {
  std::mutex lock;
  std::condition_variable done_cv;
  std::vector<std::string> urls;
  std::vector<std::string> paths;  // empty: bodies in memory
  size_t next = 0;
  size_t done = 0;
  size_t failed = 0;
  double end_ms = 0;
  double cpu_first = -1;  // poll thread CPU clock at the first completion
  double cpu_last = -1;   // and at the last
  bool by_placers = false;  // the callback leaves placement to placer threads
  std::condition_variable slot_free_cv;
  size_t free_slots = 0;
};
Batch* g_batch = nullptr;

bool place_next_locked(Batch* b);

void batch_cb(AdHttpResult* r) {
  if (r->result == AD_HTTP_OK) AdHttpResultNotify(r);
  Batch* b = g_batch;
  std::lock_guard<std::mutex> g(b->lock);
  b->done++;
  if (b->cpu_first < 0) b->cpu_first = thread_cpu_ms();
  if (r->result != AD_HTTP_OK) b->failed++;
  if (b->done == b->urls.size()) {
    b->cpu_last = thread_cpu_ms();
    b->end_ms = wall_ms();
    b->done_cv.notify_all();
    b->slot_free_cv.notify_all();
    return;
  }
  if (b->by_placers) {
    b->free_slots++;
    b->slot_free_cv.notify_one();
    return;
  }
  place_next_locked(b);
}

bool place_next_locked(Batch* b) {
  if (b->next >= b->urls.size()) return false;
  size_t k = b->next++;
  AdHttpReq req;
  memset(&req, 0, sizeof(req));
  req.url = b->urls[k].c_str();
  if (!b->paths.empty()) req.fullpath = b->paths[k].c_str();
  int id = ToviAd_SendHttpRequest(&req, nullptr, batch_cb);
  if (id < 0) {
    b->done++;
    b->failed++;
    return false;
  }
  return true;
}

// Wall time of the whole batch in ms (from the first placement to the last
// completion); failures through *failed.
double g_last_batch_cpu = 0;  // poll thread CPU between first and last completion

// placers 0: each completion callback places the next request (everything
// on the poll thread); placers n: n threads of the caller place requests as
// slots come free (name resolution and connect then run on those threads).
double run_batch(const std::vector<std::string>& urls, const std::vector<std::string>& paths,
                 size_t* failed, int placers = 0) {
  Batch b;
  b.urls = urls;
  b.paths = paths;
  b.by_placers = placers > 0;
  g_batch = &b;
  double start = wall_ms();
  std::vector<std::thread> threads;
  {
    std::unique_lock<std::mutex> g(b.lock);
    if (placers == 0) {
      for (int i = 0; i < AD_HTTP_SLOT_COUNT; ++i) place_next_locked(&b);
    } else {
      b.free_slots = AD_HTTP_SLOT_COUNT;
      for (int t = 0; t < placers; ++t) {
        threads.emplace_back([&b] {
          std::unique_lock<std::mutex> lock(b.lock);
          for (;;) {
            b.slot_free_cv.wait(lock, [&] {
              return b.free_slots > 0 || b.next >= b.urls.size() || b.done == b.urls.size();
            });
            if (b.next >= b.urls.size() || b.done == b.urls.size()) return;
            b.free_slots--;
            size_t k = b.next++;
            lock.unlock();
            AdHttpReq req;
            memset(&req, 0, sizeof(req));
            req.url = b.urls[k].c_str();
            if (!b.paths.empty()) req.fullpath = b.paths[k].c_str();
            int id = ToviAd_SendHttpRequest(&req, nullptr, batch_cb);
            lock.lock();
            if (id < 0) {
              b.done++;
              b.failed++;
              b.free_slots++;
              if (b.done == b.urls.size()) b.done_cv.notify_all();
            }
          }
        });
      }
    }
    b.done_cv.wait_for(g, std::chrono::seconds(120), [&] { return b.done == b.urls.size(); });
    b.slot_free_cv.notify_all();
  }
  for (std::thread& t : threads) t.join();
  // Let the routine see the last release and stop.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  g_batch = nullptr;
  g_last_batch_cpu = b.cpu_last - b.cpu_first;
  *failed = b.failed + (b.urls.size() - b.done);
  return (b.end_ms > 0 ? b.end_ms : wall_ms()) - start;
}

void write_lines(const std::string& path, const std::vector<std::string>& lines) {
  std::ofstream out(path);
  for (const std::string& l : lines) out << l << "\n";
}

double curl_batch(const std::vector<std::string>& urls, const std::vector<std::string>& outputs,
                  const std::string& config) {
  std::vector<std::string> lines;
  for (size_t i = 0; i < urls.size(); ++i) {
    lines.push_back("url = \"" + urls[i] + "\"");
    lines.push_back("output = \"" + (outputs.empty() ? std::string("/dev/null") : outputs[i]) +
                    "\"");
  }
  write_lines(config, lines);
  return run_program({"curl", "--parallel", "--parallel-max", "20", "-s", "-f", "-H",
                      "Connection: close", "-K", config},
                     nullptr);
}

// Best of runs (after a warm-up run), as the Java program measures it.
double java_batch(const std::vector<std::string>& urls, const std::string& list,
                  const std::string& out_dir, int runs) {
  write_lines(list, urls);
  std::vector<std::string> args = {TOVIAD_JAVA_BIN, "-cp", TOVIAD_BASELINE_CLASSES,
                                   "HttpBaseline", list, "20",
                                   out_dir.empty() ? "-" : out_dir, std::to_string(runs)};
  std::string out;
  if (run_program(args, &out) < 0) return -1;
  size_t at = out.find("wall_ms=");
  return at == std::string::npos ? -1 : std::stod(out.substr(at + 8));
}

void print_figure(const char* what, double ms) {
  if (ms < 0) {
    std::printf("  %-34s unavailable\n", what);
  } else {
    std::printf("  %-34s %9.1f ms\n", what, ms);
  }
}

double faster_of(double a, double b) {
  if (a > 0 && (b <= 0 || a <= b)) return a;
  return b > 0 ? b : -1;
}

// ---- wait ----

struct WaitState {
  std::mutex lock;
  std::condition_variable cv;
  std::string slow_url;
  double cpu0 = 0, wall0 = 0, cpu1 = 0, wall1 = 0, proc0 = 0, proc1 = 0;
  int done = 0;
  int failed = 0;
};
WaitState* g_wait = nullptr;

void wait_slow_cb(AdHttpResult* r) {
  if (r->result == AD_HTTP_OK) AdHttpResultNotify(r);
  std::lock_guard<std::mutex> g(g_wait->lock);
  if (r->result != AD_HTTP_OK) g_wait->failed++;
  if (++g_wait->done == 20) {
    g_wait->cpu1 = thread_cpu_ms();
    g_wait->wall1 = wall_ms();
    g_wait->proc1 = process_cpu_ms();
    g_wait->cv.notify_all();
  }
}

void wait_first_cb(AdHttpResult* r) {
  AdHttpResultNotify(r);
  // On the poll thread: its CPU clock from here to the last answer.
  g_wait->cpu0 = thread_cpu_ms();
  g_wait->wall0 = wall_ms();
  g_wait->proc0 = process_cpu_ms();
  for (int i = 0; i < 20; ++i) {
    AdHttpReq req;
    memset(&req, 0, sizeof(req));
    req.url = g_wait->slow_url.c_str();
    if (ToviAd_SendHttpRequest(&req, nullptr, wait_slow_cb) < 0) {
      std::lock_guard<std::mutex> g(g_wait->lock);
      g_wait->failed++;
      g_wait->done++;
    }
  }
}

int bench_wait() {
  const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
  ScriptedServer fast(answer(ok, ""));
  ScriptedServer slow({Step::read_request(), Step::sleep(2000), Step::send(ok), Step::close()});
  WaitState state;
  state.slow_url = slow.url("/slow");
  g_wait = &state;
  std::string fast_url = fast.url("/fast");
  AdHttpReq req;
  memset(&req, 0, sizeof(req));
  req.url = fast_url.c_str();
  if (ToviAd_SendHttpRequest(&req, nullptr, wait_first_cb) < 0) return 1;
  std::unique_lock<std::mutex> g(state.lock);
  state.cv.wait_for(g, std::chrono::seconds(30), [&] { return state.done == 20; });
  double wall = state.wall1 - state.wall0;
  double cpu = state.cpu1 - state.cpu0;
  double proc = state.proc1 - state.proc0;
  double share = wall > 0 ? 100.0 * cpu / wall : 0.0;
  std::printf("wait: 20 requests answered after 2 s (%d failed)\n", state.failed);
  std::printf("  poll thread CPU %.2f ms over %.1f ms wall = %.3f %% (goal < 2 %%)\n", cpu, wall,
              share);
  std::printf("  whole process (JVM included) CPU %.1f ms = %.2f %% of one core\n", proc,
              wall > 0 ? 100.0 * proc / wall : 0.0);
  bool good = state.failed == 0 && state.done == 20;
  value("wait.poll_cpu_pct", good ? share : -1);
  return good ? 0 : 1;
}

// ---- throughput ----

int bench_throughput() {
  ScratchDir work;
  Server server;
  std::string error;
  if (!server.add_file("k.bin", pattern_bytes(1024, 1)) || !server.start(&error)) {
    std::printf("throughput: %s\n", error.empty() ? "cannot write the files" : error.c_str());
    return 1;
  }
  const std::string url = server.url("/k.bin");
  std::vector<std::string> urls(2000, url);
  PacketWork packets;
  size_t failed = 0;
  run_batch(std::vector<std::string>(200, url), {}, &failed);  // warm-up
  // Best of five runs for each client (the machine is shared and noisy).
  double ours = -1, ours_cpu = 0, ours4 = -1, ours4_cpu = 0, curl = -1, java = -1;
  size_t failed_total = 0;
  for (int run = 0; run < 5; ++run) {
    packets.begin();
    double t = run_batch(urls, {}, &failed);
    packets.end("this client, from callbacks (5 runs)");
    failed_total += failed;
    if (ours < 0 || t < ours) {
      ours = t;
      ours_cpu = g_last_batch_cpu;
    }
    packets.begin();
    t = run_batch(urls, {}, &failed, 4);
    packets.end("this client, 4 placing threads (5 runs)");
    failed_total += failed;
    if (ours4 < 0 || t < ours4) {
      ours4 = t;
      ours4_cpu = g_last_batch_cpu;
    }
    if (have_program("curl")) {
      packets.begin();
      double c = curl_batch(urls, {}, work.file("curl.cfg"));
      packets.end("curl --parallel (5 runs)");
      if (c > 0 && (curl < 0 || c < curl)) curl = c;
    }
  }
  packets.begin();
  java = java_batch(urls, work.file("urls.txt"), "", 5);
  packets.end("Java (JVM start, warm-up and 5 runs)");
  failed = failed_total;
  std::string wrk_out;
  double wrk_rate = -1;
  packets.begin();
  if (have_program("wrk") &&
      run_program({"wrk", "-t4", "-c20", "-d3s", "-H", "Connection: close", url}, &wrk_out) >= 0) {
    size_t at = wrk_out.find("Requests/sec:");
    if (at != std::string::npos) wrk_rate = std::stod(wrk_out.substr(at + 13));
  }
  packets.end("wrk (3 s)");
  std::printf("throughput: 2000 GETs of 1 KiB from %s (keep-alive off), 20 at once"
              " (best of 5)\n", server.describe().c_str());
  print_figure("this client, placed from callbacks", ours);
  std::printf("  %-34s %9.1f ms\n", "  its poll thread's CPU time", ours_cpu);
  print_figure("this client, 4 placing threads", ours4);
  std::printf("  %-34s %9.1f ms\n", "  its poll thread's CPU time", ours4_cpu);
  std::printf("  %-34s %9zu\n", "  failed requests (all runs)", failed);
  print_figure("curl --parallel --parallel-max 20", curl);
  print_figure("Java HttpURLConnection, 20 threads", java);
  if (wrk_rate > 0) {
    std::printf("  %-34s %9.0f requests/s (2000 in %.1f ms)\n", "wrk -t4 -c20 (server limit)",
                wrk_rate, 2000.0 / wrk_rate * 1000.0);
  } else {
    std::printf("  %-34s unavailable\n", "wrk");
  }
  double best = faster_of(curl, java);
  if (best > 0) {
    std::printf("  ratio to the faster baseline: %.2f from callbacks, %.2f with 4 placing threads"
                " (goal <= 1)\n", ours / best, ours4 / best);
  }
  if (java > 0) {
    std::printf("  ratio to Java: %.2f from callbacks, %.2f with 4 placing threads\n",
                ours / java, ours4 / java);
  }
  packets.print();
  bool good = failed == 0;
  value("throughput.ours_cb_ms", good ? ours : -1);
  value("throughput.ours_4_ms", good ? ours4 : -1);
  value("throughput.curl_ms", curl);
  value("throughput.java_ms", java);
  return good ? 0 : 1;
}

// ---- downloads ----

int bench_downloads() {
  constexpr size_t kSize = 16u << 20;
  constexpr int kCount = 20;
  ScratchDir out;
  Server server;
  std::vector<std::string> urls;
  std::vector<std::string> names;
  for (int i = 0; i < kCount; ++i) {
    names.push_back("m" + std::to_string(i) + ".bin");
  }
  {
    std::string data = pattern_bytes(kSize, 7);
    for (const std::string& n : names) {
      if (!server.add_file(n, data)) {
        std::printf("downloads: cannot write the files\n");
        return 1;
      }
    }
  }
  std::string error;
  if (!server.start(&error)) {
    std::printf("downloads: %s\n", error.c_str());
    return 1;
  }
  for (const std::string& n : names) urls.push_back(server.url("/" + n));

  auto paths_in = [&](const std::string& dir) {
    std::vector<std::string> p;
    for (const std::string& n : names) p.push_back(dir + "/" + n);
    return p;
  };
  auto remove_all = [&](const std::vector<std::string>& paths) {
    for (const std::string& p : paths) unlink(p.c_str());
  };
  auto count_wrong = [&](const std::vector<std::string>& paths) {
    size_t wrong = 0;
    for (const std::string& p : paths) {
      struct stat st;
      if (stat(p.c_str(), &st) != 0 || static_cast<size_t>(st.st_size) != kSize) ++wrong;
    }
    return wrong;
  };
  PacketWork packets;
  std::vector<std::string> ours_paths = paths_in(out.path());
  size_t failed = 0;
  // Warm-up: one download, then the idle footprint.
  run_batch({urls[0]}, {ours_paths[0]}, &failed);
  remove_all(ours_paths);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  long idle = rss_kib();
  std::atomic<bool> sampling{true};
  std::atomic<long> peak{idle};
  std::thread sampler([&] {
    while (sampling.load()) {
      long r = rss_kib();
      if (r > peak.load()) peak.store(r);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  // Best of three runs; the RSS peak over all of them.
  double ours = -1;
  size_t wrong = 0;
  size_t failed_total = 0;
  for (int run = 0; run < 3; ++run) {
    packets.begin();
    double t = run_batch(urls, ours_paths, &failed);
    packets.end("this client (3 runs)");
    failed_total += failed;
    if (ours < 0 || t < ours) ours = t;
    wrong += count_wrong(ours_paths);
    remove_all(ours_paths);
  }
  failed = failed_total;
  sampling.store(false);
  sampler.join();

  double curl = -1;
  if (have_program("curl")) {
    std::vector<std::string> curl_paths = paths_in(out.path());
    curl_batch({urls[0]}, {curl_paths[0]}, out.file("warm.cfg"));
    remove_all(curl_paths);
    for (int run = 0; run < 3; ++run) {
      packets.begin();
      double c = curl_batch(urls, curl_paths, out.file("curl.cfg"));
      packets.end("curl --parallel (3 runs)");
      if (c > 0 && count_wrong(curl_paths) == 0 && (curl < 0 || c < curl)) curl = c;
      remove_all(curl_paths);
    }
  }
  packets.begin();
  double java = java_batch(urls, out.file("urls.txt"), out.path(), 3);
  packets.end("Java (JVM start, warm-up and 3 runs)");
  if (java > 0 && count_wrong(paths_in(out.path())) != 0) java = -1;
  remove_all(paths_in(out.path()));

  std::printf("downloads: %d x 16 MiB from %s to files, all at once (best of 3)\n", kCount,
              server.describe().c_str());
  print_figure("this client", ours);
  std::printf("  %-34s %9zu (wrong size: %zu)\n", "  failed downloads", failed, wrong);
  double growth = (peak.load() - idle) / 1024.0;
  std::printf("  %-34s %9.2f MiB (idle %.1f MiB, peak %.1f MiB; goal < 2 MiB)\n",
              "  RSS growth above idle", growth, idle / 1024.0, peak.load() / 1024.0);
  print_figure("curl --parallel --parallel-max 20", curl);
  print_figure("Java HttpURLConnection, 20 threads", java);
  double best = faster_of(curl, java);
  if (best > 0) std::printf("  ratio to the faster baseline: %.2f (goal <= 1.5)\n", ours / best);
  if (java > 0) std::printf("  ratio to Java: %.2f\n", ours / java);
  packets.print();
  bool good = failed == 0 && wrong == 0;
  value("downloads.ours_ms", good ? ours : -1);
  value("downloads.rss_growth_mib", good ? growth : -1);
  value("downloads.curl_ms", curl);
  value("downloads.java_ms", java);
  return good ? 0 : 1;
}

// ---- sequential ----

struct Latencies {
  size_t n = 0;
  double p50 = -1, p99 = -1, mean = -1, max = -1;  // us
};

// Nearest-rank percentiles.
Latencies summarize(std::vector<double> us) {
  Latencies l;
  l.n = us.size();
  if (us.empty()) return l;
  std::sort(us.begin(), us.end());
  auto rank = [&](double p) {
    size_t k = static_cast<size_t>(std::ceil(p * static_cast<double>(us.size())));
    return us[k == 0 ? 0 : k - 1];
  };
  l.p50 = rank(0.50);
  l.p99 = rank(0.99);
  l.max = us.back();
  double sum = 0;
  for (double v : us) sum += v;
  l.mean = sum / static_cast<double>(us.size());
  return l;
}

// Lives as long as the process: a callback that comes after a timed-out wait
// still finds it.
struct SeqState {
  std::mutex lock;
  std::condition_variable cv;
  std::string expected;  // the body every answer must carry
  bool done = false;
  bool ok = false;
  // Placed from the callback: the chain's progress.
  std::string url;
  size_t total = 0, placed = 0, completed = 0, failed = 0;
  double placed_at = 0;
  std::vector<double> latency_us;
};
SeqState g_seq;

bool answer_is_right(const AdHttpResult* r) {
  return r->result == AD_HTTP_OK && r->status_code == 200 && r->rcvd_buf != nullptr &&
         static_cast<size_t>(r->rcvd_len) == g_seq.expected.size() &&
         memcmp(r->rcvd_buf, g_seq.expected.data(), g_seq.expected.size()) == 0;
}

void seq_cb(AdHttpResult* r) {
  bool ok = answer_is_right(r);
  if (r->result == AD_HTTP_OK) AdHttpResultNotify(r);
  std::lock_guard<std::mutex> g(g_seq.lock);
  g_seq.ok = ok;
  g_seq.done = true;
  g_seq.cv.notify_all();
}

// Requests one after the other, each placed by this thread once the previous
// one's callback has told it that the answer is in. Latency: from placement
// to this thread running again. every(i) after request i, when given.
std::vector<double> ours_sequential(const std::string& url, size_t count, size_t* failed,
                                    size_t every_n = 0,
                                    const std::function<void(size_t)>& every = nullptr) {
  std::vector<double> latency;
  latency.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    {
      std::lock_guard<std::mutex> g(g_seq.lock);
      g_seq.done = false;
      g_seq.ok = false;
    }
    AdHttpReq req;
    memset(&req, 0, sizeof(req));
    req.url = url.c_str();
    double t0 = wall_ms();
    if (ToviAd_SendHttpRequest(&req, nullptr, seq_cb) < 0) {
      ++*failed;
      continue;
    }
    std::unique_lock<std::mutex> g(g_seq.lock);
    if (!g_seq.cv.wait_for(g, std::chrono::seconds(30), [] { return g_seq.done; })) {
      *failed += count - i;  // stuck: the rest is not run
      break;
    }
    double t1 = wall_ms();
    if (!g_seq.ok) ++*failed;
    latency.push_back((t1 - t0) * 1e3);
    g.unlock();
    if (every_n > 0 && (i + 1) % every_n == 0 && every) every(i + 1);
  }
  return latency;
}

void chain_cb(AdHttpResult* r);

bool place_chain_locked() {
  AdHttpReq req;
  memset(&req, 0, sizeof(req));
  req.url = g_seq.url.c_str();
  g_seq.placed++;
  g_seq.placed_at = wall_ms();
  return ToviAd_SendHttpRequest(&req, nullptr, chain_cb) >= 0;
}

void chain_cb(AdHttpResult* r) {
  double now = wall_ms();
  bool ok = answer_is_right(r);
  if (r->result == AD_HTTP_OK) AdHttpResultNotify(r);
  std::lock_guard<std::mutex> g(g_seq.lock);
  g_seq.latency_us.push_back((now - g_seq.placed_at) * 1e3);
  g_seq.completed++;
  if (!ok) g_seq.failed++;
  if (g_seq.placed < g_seq.total && place_chain_locked()) return;
  g_seq.done = true;
  g_seq.cv.notify_all();
}

// Each request placed from the previous one's completion callback, on the
// poll thread. Latency: from placement to the callback.
std::vector<double> ours_chained(const std::string& url, size_t count, size_t* failed) {
  std::unique_lock<std::mutex> g(g_seq.lock);
  g_seq.url = url;
  g_seq.total = count;
  g_seq.placed = g_seq.completed = g_seq.failed = 0;
  g_seq.latency_us.clear();
  g_seq.done = false;
  if (!place_chain_locked()) {
    *failed += count;
    return {};
  }
  g_seq.cv.wait_for(g, std::chrono::seconds(120), [] { return g_seq.done; });
  *failed += g_seq.failed + (count - g_seq.completed);
  std::vector<double> out = g_seq.latency_us;
  g_seq.total = 0;  // a late callback places nothing more
  return out;
}

struct Baseline {
  std::vector<double> latency_us;
  double cpu_us_per_request = -1;
  bool ran = false;    // the tool exists and was run
  bool right = false;  // every answer complete and right
  std::string note;
};

// One curl process, the URL over and over from a config file, one request
// at a time; curl times each transfer itself. CPU per request from two runs
// (warm + count and warm requests) so that start-up is left out.
Baseline curl_sequential(const std::string& url, size_t warm, size_t count,
                         const std::string& config, size_t body_size) {
  Baseline b;
  if (!have_program("curl")) return b;
  b.ran = true;
  double cpu_ms[2] = {0, 0};
  std::vector<double> lat;
  bool right = true;
  const size_t runs[2] = {warm, warm + count};
  for (int k = 0; k < 2; ++k) {
    std::vector<std::string> lines;
    for (size_t i = 0; i < runs[k]; ++i) {
      lines.push_back("url = \"" + url + "\"");
      lines.push_back("output = \"/dev/null\"");
    }
    write_lines(config, lines);
    std::string out;
    rusage u;
    if (run_program({"curl", "-s", "-f", "-H", "Connection: close", "-w",
                     "%{time_total} %{http_code} %{size_download}\\n", "-K", config},
                    &out, &u) < 0) {
      right = false;
      b.note = "curl failed";
    }
    cpu_ms[k] = rusage_ms(u);
    std::stringstream in(out);
    std::string line;
    size_t n = 0;
    lat.clear();
    while (std::getline(in, line)) {
      double seconds = 0;
      int code = 0;
      long size = 0;
      if (std::sscanf(line.c_str(), "%lf %d %ld", &seconds, &code, &size) != 3) continue;
      ++n;
      if (code != 200 || static_cast<size_t>(size) != body_size) right = false;
      if (k == 1 && n > warm) lat.push_back(seconds * 1e6);
    }
    if (n != runs[k]) {
      right = false;
      b.note = "curl reported " + std::to_string(n) + " of " + std::to_string(runs[k]);
    }
  }
  b.right = right;
  b.latency_us = lat;
  b.cpu_us_per_request = (cpu_ms[1] - cpu_ms[0]) * 1e3 / static_cast<double>(count);
  char note[96];
  std::snprintf(note, sizeof(note), "whole process %.1f us per request, start-up included",
                cpu_ms[1] * 1e3 / static_cast<double>(runs[1]));
  if (b.note.empty()) b.note = note;
  return b;
}

Baseline java_sequential(const std::string& url, size_t warm, size_t count, size_t body_size) {
  Baseline b;
  if (access(TOVIAD_JAVA_BIN, X_OK) != 0) return b;
  b.ran = true;
  std::string out;
  if (run_program({TOVIAD_JAVA_BIN, "-cp", TOVIAD_BASELINE_CLASSES, "HttpBaseline",
                   "--sequential", url, std::to_string(warm), std::to_string(count)},
                  &out) < 0) {
    b.note = "Java baseline failed";
    return b;
  }
  std::stringstream in(out);
  std::string line;
  long long bytes = -1, cpu_ns = -1;
  while (std::getline(in, line)) {
    if (line.compare(0, 6, "bytes=") == 0) bytes = std::atoll(line.c_str() + 6);
    if (line.compare(0, 7, "cpu_ns=") == 0) cpu_ns = std::atoll(line.c_str() + 7);
    if (line.compare(0, 7, "lat_ns=") == 0) b.latency_us.push_back(std::atoll(line.c_str() + 7) / 1e3);
  }
  b.right = bytes == static_cast<long long>(count * body_size) && cpu_ns >= 0 &&
            b.latency_us.size() == count;
  if (!b.right) b.note = "Java baseline: wrong byte count or output";
  b.cpu_us_per_request = cpu_ns / 1e3 / static_cast<double>(count);
  return b;
}

void print_latency(const char* what, const Latencies& l, double cpu_us) {
  if (l.n == 0) {
    std::printf("  %-40s unavailable\n", what);
    return;
  }
  std::printf("  %-40s p50 %7.1f us  p99 %7.1f us  mean %7.1f us  max %8.1f us  CPU %6.1f us"
              "/request\n", what, l.p50, l.p99, l.mean, l.max, cpu_us);
}

void dump_smaps(const std::string& name) {
  const char* dir = std::getenv("TOVIAD_BENCH_SMAPS_DIR");
  if (dir == nullptr || dir[0] == '\0') return;
  std::string data;
  if (read_file("/proc/self/smaps", &data)) write_file(std::string(dir) + "/" + name, data);
}

int bench_sequential() {
  constexpr size_t kCount = 1000;
  const size_t long_run = static_cast<size_t>(std::atol(env_or("TOVIAD_BENCH_LONG_RUN", "10000")));
  ScratchDir work;
  Server server;
  g_seq.expected = pattern_bytes(1024, 3);
  std::string error;
  if (!server.add_file("s.bin", g_seq.expected) || !server.start(&error)) {
    std::printf("sequential: %s\n", error.empty() ? "cannot write the files" : error.c_str());
    return 1;
  }
  const std::string url = server.url("/s.bin");
  PacketWork packets;
  size_t failed = 0;
  ours_sequential(url, 200, &failed);  // warm-up

  // Placed from this thread.
  long rss0 = rss_kib();
  double cpu0 = process_cpu_ms();
  packets.begin();
  Latencies ours = summarize(ours_sequential(url, kCount, &failed));
  packets.end("this client, placed by the caller");
  double ours_cpu = (process_cpu_ms() - cpu0) * 1e3 / kCount;
  long rss1 = rss_kib();

  // Placed from the callback.
  cpu0 = process_cpu_ms();
  packets.begin();
  Latencies chained = summarize(ours_chained(url, kCount, &failed));
  packets.end("this client, placed from the callback");
  double chained_cpu = (process_cpu_ms() - cpu0) * 1e3 / kCount;
  std::this_thread::sleep_for(std::chrono::milliseconds(50));

  packets.begin();
  Baseline curl = curl_sequential(url, 100, kCount, work.file("seq.cfg"), g_seq.expected.size());
  packets.end("curl (two processes, 100 and 1100 requests)");
  packets.begin();
  Baseline java = java_sequential(url, 3000, kCount, g_seq.expected.size());
  packets.end("Java (JVM start, 3000 warm-up and 1000 timed)");
  Latencies curl_l = curl.right ? summarize(curl.latency_us) : Latencies();
  Latencies java_l = java.right ? summarize(java.latency_us) : Latencies();

  // The long run, after all of the above as warm-up.
  struct Sample {
    size_t done;
    long rss_kib;
    HeapUse heap;
    long threads;
  };
  std::vector<Sample> trail;
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  long rss_a = rss_kib();
  dump_smaps("smaps-before");
  trail.push_back({0, rss_a, heap_use(), thread_count()});
  size_t long_failed = 0;
  double long_t0 = wall_ms();
  Latencies long_l = summarize(ours_sequential(
      url, long_run, &long_failed, long_run >= 10 ? long_run / 10 : 0,
      [&trail](size_t done) { trail.push_back({done, rss_kib(), heap_use(), thread_count()}); }));
  double long_wall = wall_ms() - long_t0;
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  long rss_b = rss_kib();
  dump_smaps("smaps-after");
  failed += long_failed;

  std::printf("sequential: %zu GETs of 1 KiB from %s (keep-alive off), one at a time\n", kCount,
              server.describe().c_str());
  print_latency("this client, placed by the caller", ours, ours_cpu);
  std::printf("  %-40s %.1f MiB before, %.1f MiB after (%+.2f MiB)\n", "  its RSS", rss0 / 1024.0,
              rss1 / 1024.0, (rss1 - rss0) / 1024.0);
  print_latency("this client, placed from the callback", chained, chained_cpu);
  std::printf("  %-40s %zu\n", "  failed requests (all of ours)", failed);
  print_latency("curl, one process, -K list", curl_l, curl.cpu_us_per_request);
  if (!curl.note.empty()) std::printf("  %-40s %s\n", "  curl", curl.note.c_str());
  print_latency("Java HttpURLConnection, one thread", java_l, java.cpu_us_per_request);
  if (!java.note.empty()) std::printf("  %-40s %s\n", "  Java", java.note.c_str());
  if (java_l.n > 0 && ours.n > 0) {
    std::printf("  ratio to Java: p50 %.2f, p99 %.2f, CPU per request %.2f\n", ours.p50 / java_l.p50,
                ours.p99 / java_l.p99, ours_cpu / java.cpu_us_per_request);
  }
  if (curl_l.n > 0 && ours.n > 0) {
    std::printf("  ratio to curl: p50 %.2f, p99 %.2f, CPU per request %.2f\n", ours.p50 / curl_l.p50,
                ours.p99 / curl_l.p99, ours_cpu / curl.cpu_us_per_request);
  }
  std::printf("  long run: %zu more, placed by the caller, in %.0f ms (p50 %.1f us, p99 %.1f us,"
              " %zu failed)\n", long_run, long_wall, long_l.p50, long_l.p99, long_failed);
  std::printf("    %-9s %8s %14s %14s %8s\n", "requests", "RSS MiB", "malloc in use", "malloc free", "threads");
  for (const Sample& t : trail) {
    std::printf("    %9zu %8.2f %10.2f MiB %10.2f MiB %8ld\n", t.done, t.rss_kib / 1024.0,
                t.heap.in_use_kib / 1024.0, t.heap.free_kib / 1024.0, t.threads);
  }
  double long_growth = (rss_b - rss_a) / 1024.0;
  std::printf("    RSS growth over the long run: %.2f MiB (%.1f MiB after warm-up, %.1f MiB at the"
              " end; goal < 1 MiB)\n", long_growth, rss_a / 1024.0, rss_b / 1024.0);
  packets.print();

  bool good = failed == 0 && ours.n == kCount && chained.n == kCount;
  bool baselines_right = (!curl.ran || curl.right) && (!java.ran || java.right);
  value("seq.ours_p50_us", good ? ours.p50 : -1);
  value("seq.ours_p99_us", good ? ours.p99 : -1);
  value("seq.ours_cpu_us", good ? ours_cpu : -1);
  value("seq.ours_cb_p50_us", good ? chained.p50 : -1);
  value("seq.ours_rss_growth_mib", good ? (rss1 - rss0) / 1024.0 : -1);
  value("seq.long_rss_growth_mib", good ? long_growth : -1);
  value("seq.long_count", static_cast<double>(long_run));
  value("seq.curl_p50_us", curl_l.n > 0 ? curl_l.p50 : -1);
  value("seq.curl_cpu_us", curl_l.n > 0 ? curl.cpu_us_per_request : -1);
  value("seq.java_p50_us", java_l.n > 0 ? java_l.p50 : -1);
  value("seq.java_cpu_us", java_l.n > 0 ? java.cpu_us_per_request : -1);
  return good && baselines_right ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode != "wait" && mode != "throughput" && mode != "downloads" && mode != "sequential") {
    std::fprintf(stderr, "usage: bench_http wait|throughput|downloads|sequential\n");
    return 2;
  }
  watch_signals();
  JvmOptions jvm;
  jvm.extra.push_back("-Xrs");
  start_jvm(jvm);
  if (on_load_result() == 0) {
    std::fprintf(stderr, "bench_http: the library did not load\n");
    return 1;
  }
  int rc = mode == "wait"         ? bench_wait()
           : mode == "throughput" ? bench_throughput()
           : mode == "downloads"  ? bench_downloads()
                                  : bench_sequential();
  ToviAd_HttpUnInit();
  std::fflush(stdout);
  return rc;
}
