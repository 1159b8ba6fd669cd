#!/usr/bin/env bash
# Builds the library, the reference Java half and the engine benchmark, then
# runs it once: cached delivery (Wi-Fi off), network text ad and 100 KiB
# media ad, each through the library and through a Java-only baseline on the
# same loopback server, with CPU time per delivery. Prints its tables and
# ends with the figures as "@result" lines (bench/README.md). Figures are
# printed, never asserted; the exit status is non-zero only when a delivery
# was missing or wrong, or the benchmark could not run.
#   bench/engine/run.sh [deliveries per side, default 200] [warm-up, default 100]
#                       [figures, comma-separated, default all]
# Build directory: $TOVIAD_BUILD_DIR, default build-bench-engine. The cache
# root is a fresh directory under $TMPDIR (default /tmp), removed at the end.
# Each figure runs back to back and then spaced (a pause after each delivery).
# $BENCH_JAVA_OPTS goes to the JVM, e.g. "-Dbench.gapMs=50" (the pause of the
# spaced pass, default 20; 0 leaves it out) or "-Dbench.baselineSync=true"
# (the baseline syncs what it writes, as the library's cache store does).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${TOVIAD_BUILD_DIR:-$root/build-bench-engine}
"$root/scripts/setup.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target bench_engine -j"$(nproc)"
# shellcheck source=/dev/null
. "$build/bench/engine/bench_engine.env"
cache=$(mktemp -d "${TMPDIR:-/tmp}/toviad-bench-engine.XXXXXX")
trap 'rm -rf "$cache"' EXIT
echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg); cache root $cache ($(df -PT "$cache" | awk 'NR==2 {print $2}'))"
TOVIAD_CACHE_ROOT=$cache "$bench_java" ${BENCH_JAVA_OPTS:-} -Xms256m -Xmx256m -Dtoviad.lib="$bench_lib" \
  -Dbench.cpulib="$bench_cpu_lib" -cp "$bench_classpath" EngineBench "$@" || rc=$?
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
exit "${rc:-0}"
