// HTTP client benchmarks, run in the embedded JVM (the poll timer ticks on a
// java.util.Timer thread). Prints figures; asserts nothing.
//
//   bench_http wait         20 requests answered after 2 s: the poll
//                           thread's CPU time as a share of the wait
//   bench_http throughput   2,000 GETs of 1 KiB from nginx (keep-alive off):
//                           our client, curl --parallel, Java
//                           HttpURLConnection on 20 threads, and wrk's rate
//   bench_http downloads    20 concurrent 16 MiB downloads to files: our
//                           client (wall time, RSS growth), curl, Java
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <spawn.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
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

double process_cpu_ms() {
  rusage u;
  getrusage(RUSAGE_SELF, &u);
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 +
         (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

long rss_kib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, 6, "VmRSS:") == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// Runs a program, its output captured; returns the wall time in ms, or -1.
double run_program(const std::vector<std::string>& args, std::string* output) {
  std::string out_path = "/tmp/toviad-bench-out-" + std::to_string(getpid());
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
  int status = 0;
  waitpid(pid, &status, 0);
  double wall = wall_ms() - start;
  if (output != nullptr) read_file(out_path, output);
  unlink(out_path.c_str());
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return wall;
}

bool have_program(const char* name) {
  std::string out;
  return run_program({"sh", "-c", std::string("command -v ") + name}, &out) >= 0;
}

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
  std::printf("wait: 20 requests answered after 2 s (%d failed)\n", state.failed);
  std::printf("  poll thread CPU %.2f ms over %.1f ms wall = %.3f %% (goal < 2 %%)\n", cpu, wall,
              wall > 0 ? 100.0 * cpu / wall : 0.0);
  std::printf("  whole process (JVM included) CPU %.1f ms = %.2f %% of one core\n", proc,
              wall > 0 ? 100.0 * proc / wall : 0.0);
  return state.failed == 0 && state.done == 20 ? 0 : 1;
}

// ---- throughput ----

int bench_throughput() {
  TempDir root;
  TempDir work;
  write_file(root.file("k.bin"), pattern_bytes(1024, 1));
  NginxOptions options;
  options.workers = 4;
  NginxServer nginx(root.path(), options);
  if (!nginx.start()) {
    std::printf("throughput: %s\n", nginx.error().c_str());
    return 1;
  }
  const std::string url = nginx.url("/k.bin");
  std::vector<std::string> urls(2000, url);
  size_t failed = 0;
  run_batch(std::vector<std::string>(200, url), {}, &failed);  // warm-up
  // Best of five runs for each client (the machine is shared and noisy).
  double ours = -1, ours_cpu = 0, ours4 = -1, ours4_cpu = 0, curl = -1, java = -1;
  size_t failed_total = 0;
  for (int run = 0; run < 5; ++run) {
    double t = run_batch(urls, {}, &failed);
    failed_total += failed;
    if (ours < 0 || t < ours) {
      ours = t;
      ours_cpu = g_last_batch_cpu;
    }
    t = run_batch(urls, {}, &failed, 4);
    failed_total += failed;
    if (ours4 < 0 || t < ours4) {
      ours4 = t;
      ours4_cpu = g_last_batch_cpu;
    }
    if (have_program("curl")) {
      double c = curl_batch(urls, {}, work.file("curl.cfg"));
      if (c > 0 && (curl < 0 || c < curl)) curl = c;
    }
  }
  java = java_batch(urls, work.file("urls.txt"), "", 5);
  failed = failed_total;
  std::string wrk_out;
  double wrk_rate = -1;
  if (have_program("wrk") &&
      run_program({"wrk", "-t4", "-c20", "-d3s", "-H", "Connection: close", url}, &wrk_out) >= 0) {
    size_t at = wrk_out.find("Requests/sec:");
    if (at != std::string::npos) wrk_rate = std::stod(wrk_out.substr(at + 13));
  }
  std::printf("throughput: 2000 GETs of 1 KiB from nginx (4 workers, keep-alive off), 20 at once"
              " (best of 5)\n");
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
  double best = -1;
  for (double b : {curl, java}) {
    if (b > 0 && (best < 0 || b < best)) best = b;
  }
  if (best > 0) {
    std::printf("  ratio to the faster baseline: %.2f from callbacks, %.2f with 4 placing threads"
                " (goal <= 1)\n", ours / best, ours4 / best);
  }
  return failed == 0 ? 0 : 1;
}

// ---- downloads ----

int bench_downloads() {
  constexpr size_t kSize = 16u << 20;
  constexpr int kCount = 20;
  TempDir root;
  TempDir out;
  std::vector<std::string> urls;
  std::vector<std::string> names;
  for (int i = 0; i < kCount; ++i) {
    names.push_back("m" + std::to_string(i) + ".bin");
  }
  {
    std::string data = pattern_bytes(kSize, 7);
    for (const std::string& n : names) write_file(root.file(n), data);
  }
  NginxOptions options;
  options.workers = 4;
  NginxServer nginx(root.path(), options);
  if (!nginx.start()) {
    std::printf("downloads: %s\n", nginx.error().c_str());
    return 1;
  }
  for (const std::string& n : names) urls.push_back(nginx.url("/" + n));

  auto paths_in = [&](const std::string& dir) {
    std::vector<std::string> p;
    for (const std::string& n : names) p.push_back(dir + "/" + n);
    return p;
  };
  auto remove_all = [&](const std::vector<std::string>& paths) {
    for (const std::string& p : paths) unlink(p.c_str());
  };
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
    double t = run_batch(urls, ours_paths, &failed);
    failed_total += failed;
    if (ours < 0 || t < ours) ours = t;
    for (const std::string& p : ours_paths) {
      struct stat st;
      if (stat(p.c_str(), &st) != 0 || static_cast<size_t>(st.st_size) != kSize) ++wrong;
    }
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
      double c = curl_batch(urls, curl_paths, out.file("curl.cfg"));
      if (c > 0 && (curl < 0 || c < curl)) curl = c;
      remove_all(curl_paths);
    }
  }
  double java = java_batch(urls, out.file("urls.txt"), out.path(), 3);
  remove_all(paths_in(out.path()));

  std::printf("downloads: %d x 16 MiB from nginx to files, all at once (best of 3)\n", kCount);
  print_figure("this client", ours);
  std::printf("  %-34s %9zu (wrong size: %zu)\n", "  failed downloads", failed, wrong);
  std::printf("  %-34s %9.2f MiB (idle %.1f MiB, peak %.1f MiB; goal < 2 MiB)\n",
              "  RSS growth above idle", (peak.load() - idle) / 1024.0, idle / 1024.0,
              peak.load() / 1024.0);
  print_figure("curl --parallel --parallel-max 20", curl);
  print_figure("Java HttpURLConnection, 20 threads", java);
  double best = -1;
  for (double b : {curl, java}) {
    if (b > 0 && (best < 0 || b < best)) best = b;
  }
  if (best > 0) std::printf("  ratio to the faster baseline: %.2f (goal <= 1.5)\n", ours / best);
  return failed == 0 && wrong == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode != "wait" && mode != "throughput" && mode != "downloads") {
    std::fprintf(stderr, "usage: bench_http wait|throughput|downloads\n");
    return 2;
  }
  start_jvm();
  if (on_load_result() == 0) {
    std::fprintf(stderr, "bench_http: the library did not load\n");
    return 1;
  }
  int rc = mode == "wait" ? bench_wait() : mode == "throughput" ? bench_throughput()
                                                                 : bench_downloads();
  ToviAd_HttpUnInit();
  std::fflush(stdout);
  return rc;
}
