#!/usr/bin/env bash
# Builds the library and runs every test (native units, the JNI contract in
# a real JVM, the HTTP client against loopback servers, fuzz smoke runs).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
build=${TOVIAD_BUILD_DIR:-$root/build}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j"$(nproc)"
jobs=$(nproc); [ "$jobs" -gt 8 ] && jobs=8
ctest --test-dir "$build" --output-on-failure --timeout 900 -j"$jobs"
