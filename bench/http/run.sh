#!/usr/bin/env bash
# Builds the HTTP benchmarks and runs all three, printing their figures:
#   waiting (poll-thread CPU share), throughput (2,000 GETs against curl,
#   Java and wrk), downloads (20 x 16 MiB with RSS growth).
# Build directory: $TOVIAD_BUILD_DIR, default build-bench-http.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${TOVIAD_BUILD_DIR:-$root/build-bench-http}
"$root/scripts/setup.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target bench_http -j"$(nproc)"
bin=$build/bench/http/bench_http
echo "machine: $(nproc) cores"
rc=0
for mode in wait throughput downloads; do
  "$bin" "$mode" || rc=1
done
exit $rc
