#!/usr/bin/env bash
# Builds the HTTP benchmarks and runs all three, printing their figures:
#   waiting (poll-thread CPU share), throughput (2,000 GETs against curl,
#   Java and wrk), downloads (20 x 16 MiB with RSS growth).
# Build directory: $TOVIAD_BUILD_DIR, default build-bench-http.
# Ends with the figures as "@result" lines (bench/README.md).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${TOVIAD_BUILD_DIR:-$root/build-bench-http}
"$root/scripts/setup.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target bench_http -j"$(nproc)"
bin=$build/bench/http/bench_http
echo "machine: $(nproc) cores"
out=$(mktemp)
trap 'rm -f "$out"' EXIT
rc=0
for mode in wait throughput downloads; do
  "$bin" "$mode" | tee -a "$out" || rc=1
done

# The figures of the report above, ours against the faster of curl and Java
# (times: ratio = ours / baseline, lower is better).
awk '
  function ms(line) { return line ~ /unavailable/ ? -1 : $(NF - 1) + 0 }
  function faster(a, an, b, bn) {
    if (a > 0 && (b <= 0 || a <= b)) { best = a; best_name = an; return }
    if (b > 0) { best = b; best_name = bn; return }
    best = -1
  }
  function row(figure, ours, goal) {
    if (ours <= 0) { printf "@result %s | unavailable | - | - | %s\n", figure, goal; return }
    if (best <= 0) { printf "@result %s | %.1f ms | unavailable | - | %s\n", figure, ours, goal; return }
    printf "@result %s | %.1f ms | %.1f ms (%s) | %.2f | %s\n", figure, ours, best, best_name, ours / best, goal
  }
  /^wait:/ { part = "wait" } /^throughput:/ { part = "throughput" } /^downloads:/ { part = "downloads" }
  part == "wait" && /poll thread CPU/ {
    for (i = 1; i <= NF; i++) if ($i == "=") share = $(i + 1)
    printf "@result HTTP poll thread CPU while 20 answers are awaited | %s %% | - | - | < 2\n", share
  }
  /^  this client, placed from callbacks/ { t_cb = ms($0) }
  /^  this client, 4 placing threads/ { t_4 = ms($0) }
  /^  this client  / { d_ours = ms($0) }
  /^    RSS growth above idle/ { rss = $5 }
  /^  curl --parallel/ { if (part == "throughput") t_curl = ms($0); else d_curl = ms($0) }
  /^  Java HttpURLConnection/ { if (part == "throughput") t_java = ms($0); else d_java = ms($0) }
  END {
    if (t_cb != "" || t_4 != "") {
      faster(t_curl, "curl", t_java, "Java")
      row("HTTP 2000 GETs, placed from callbacks", t_cb, "<= 1")
      row("HTTP 2000 GETs, 4 placing threads", t_4, "<= 1")
    }
    if (d_ours != "") {
      faster(d_curl, "curl", d_java, "Java")
      row("HTTP 20 x 16 MiB downloads", d_ours, "<= 1.5")
      printf "@result HTTP downloads, RSS growth | %s MiB | - | - | < 2\n", rss
    }
  }' "$out"
exit $rc
