#!/usr/bin/env bash
# Demo of a real ad flow. The ad engine has not landed yet: until it does,
# this builds the library and says so.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
build=${TOVIAD_BUILD_DIR:-$root/build}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null
echo "libtoviad-jni built at $build/lib/libtoviad-jni.so."
echo "The ad flow demo is not there yet: it arrives with the ad engine."
