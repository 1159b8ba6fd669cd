// HTTP client figures as a phone app meets them, for bench/http/phone.sh:
// the same three workloads as PhoneBaseline.java (HttpURLConnection and
// OkHttp), against a server that phone.sh runs (nginx on loopback, or in a
// network namespace behind a link with 50 ms of delay each way).
//
//   bench_http_phone ORIGIN1 ORIGIN2 SCRATCH_DIR SEQ_COUNT FLOWS FLOW_GAP_MS ROUNDS
//
//   sequential  SEQ_COUNT GETs of ORIGIN1/s1k.bin (1 KiB), each placed when
//               the previous callback has come: latency p50 and p99, process
//               CPU per request
//   flow        FLOWS ad-like flows, FLOW_GAP_MS apart: a small GET of
//               ORIGIN1/ad.xml, ORIGIN2/m100k.bin (100 KiB, to a file), two
//               small GETs back to ORIGIN1; the flow's wall time (p50) and
//               CPU per flow
//   parallel    ROUNDS rounds of 20 downloads of 1 MiB at once
//               (ORIGIN1/d1m-<i>.bin, to files): wall time per round (p50)
//               and CPU per round
//
// Each workload first runs a warm-up ($PHONE_WARM sequential GETs, default
// 1000; two flows; one round). Prints "@value ours <key>
// <number>" lines (phone.sh turns them into results) and fails (exit 1)
// when an answer was missing or of the wrong size.
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ad_http.h"
#include "embedded_jvm.h"

namespace {

double now_us() {
  return std::chrono::duration<double, std::micro>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

double process_cpu_us() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec * 1e6 + t.tv_nsec / 1e3;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  size_t rank = static_cast<size_t>(std::max(0.0, std::ceil(p / 100.0 * v.size()) - 1));
  return v[std::min(rank, v.size() - 1)];
}

// Answers of requests placed by this program: how many are still out, and
// whether each had the size it should.
struct Pending {
  std::mutex lock;
  std::condition_variable cv;
  int open = 0;
  int wrong = 0;
};
Pending g_pending;

// The expected body size travels in req_type.
void on_result(AdHttpResult* r) {
  bool ok = r->result == AD_HTTP_OK && r->status_code == 200 && r->rcvd_len == r->req_type;
  if (r->result == AD_HTTP_OK) AdHttpResultNotify(r);
  std::lock_guard<std::mutex> g(g_pending.lock);
  if (!ok) g_pending.wrong++;
  g_pending.open--;
  g_pending.cv.notify_all();
}

bool place(const std::string& url, const std::string& path, int32_t size) {
  AdHttpReq req;
  std::memset(&req, 0, sizeof(req));
  req.url = url.c_str();
  if (!path.empty()) {
    // A download goes to a file of its own name: it is appended to otherwise.
    unlink(path.c_str());
    req.fullpath = path.c_str();
  }
  req.req_type = size;
  {
    std::lock_guard<std::mutex> g(g_pending.lock);
    g_pending.open++;
  }
  if (ToviAd_SendHttpRequest(&req, nullptr, on_result) >= 0) return true;
  std::lock_guard<std::mutex> g(g_pending.lock);
  g_pending.open--;
  g_pending.wrong++;
  return false;
}

bool wait_all() {
  std::unique_lock<std::mutex> g(g_pending.lock);
  return g_pending.cv.wait_for(g, std::chrono::seconds(60), [] { return g_pending.open == 0; });
}

bool get(const std::string& url, const std::string& path, int32_t size) {
  return place(url, path, size) && wait_all();
}

void value(const char* key, double v) { std::printf("@value ours %s %.3f\n", key, v); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 8) {
    std::fprintf(stderr,
                 "usage: bench_http_phone ORIGIN1 ORIGIN2 SCRATCH SEQ FLOWS FLOW_GAP_MS ROUNDS\n");
    return 2;
  }
  const std::string o1 = argv[1], o2 = argv[2], scratch = argv[3];
  const int seq = std::atoi(argv[4]), flows = std::atoi(argv[5]), gap_ms = std::atoi(argv[6]),
            rounds = std::atoi(argv[7]);
  toviad_test::JvmOptions jvm;
  jvm.extra.push_back("-Xrs");
  toviad_test::start_jvm(jvm);
  if (toviad_test::on_load_result() == 0) {
    std::fprintf(stderr, "bench_http_phone: the library did not load\n");
    return 1;
  }

  // ---- sequential
  const std::string small = o1 + "/s1k.bin";
  const char* warm_env = std::getenv("PHONE_WARM");
  const int warm = warm_env != nullptr ? std::atoi(warm_env) : 1000;
  for (int i = 0; i < warm; ++i) get(small, "", 1024);
  std::vector<double> lat;
  double cpu0 = process_cpu_us();
  for (int i = 0; i < seq; ++i) {
    double t0 = now_us();
    if (!get(small, "", 1024)) break;
    lat.push_back(now_us() - t0);
  }
  double cpu = process_cpu_us() - cpu0;
  value("seq_p50_us", percentile(lat, 50));
  value("seq_p99_us", percentile(lat, 99));
  value("seq_cpu_us", cpu / std::max(1, seq));

  // ---- ad-like flow
  const std::string media_path = scratch + "/m100k.bin";
  auto flow = [&] {
    return get(o1 + "/ad.xml", "", 1024) && get(o2 + "/m100k.bin", media_path, 100 * 1024) &&
           get(o1 + "/s1k.bin?after=1", "", 1024) && get(o1 + "/s1k.bin?after=2", "", 1024);
  };
  for (int i = 0; i < 2; ++i) {
    flow();
    std::this_thread::sleep_for(std::chrono::milliseconds(gap_ms));
  }
  std::vector<double> flow_ms;
  double flow_cpu = 0;
  for (int i = 0; i < flows; ++i) {
    double c0 = process_cpu_us();
    double t0 = now_us();
    if (!flow()) break;
    flow_ms.push_back((now_us() - t0) / 1e3);
    flow_cpu += process_cpu_us() - c0;
    std::this_thread::sleep_for(std::chrono::milliseconds(gap_ms));
  }
  value("flow_p50_ms", percentile(flow_ms, 50));
  value("flow_p90_ms", percentile(flow_ms, 90));
  value("flow_cpu_us", flow_cpu / std::max(1, flows));

  // ---- 20 parallel downloads of 1 MiB
  auto round = [&] {
    bool ok = true;
    for (int i = 0; i < 20; ++i) {
      ok = place(o1 + "/d1m-" + std::to_string(i) + ".bin",
                 scratch + "/d" + std::to_string(i) + ".bin", 1024 * 1024) && ok;
    }
    return wait_all() && ok;
  };
  round();
  std::vector<double> round_ms;
  double round_cpu = 0;
  for (int i = 0; i < rounds; ++i) {
    double c0 = process_cpu_us();
    double t0 = now_us();
    if (!round()) break;
    round_ms.push_back((now_us() - t0) / 1e3);
    round_cpu += process_cpu_us() - c0;
  }
  value("par_p50_ms", percentile(round_ms, 50));
  value("par_cpu_us", round_cpu / std::max(1, rounds));

  ToviAd_HttpUnInit();
  int wrong = 0;
  {
    std::lock_guard<std::mutex> g(g_pending.lock);
    wrong = g_pending.wrong;
  }
  bool complete = static_cast<int>(lat.size()) == seq && static_cast<int>(flow_ms.size()) == flows &&
                  static_cast<int>(round_ms.size()) == rounds;
  if (wrong > 0 || !complete) {
    std::printf("bench_http_phone: %d wrong or missing answers%s\n", wrong,
                complete ? "" : ", a workload stopped early");
    return 1;
  }
  std::fflush(stdout);
  return 0;
}
