#!/usr/bin/env bash
# Prints the stripped size of libtoviad-jni.so per Android ABI, built as an
# app's Android build makes it (tests/toolchains/android_build_check.sh with
# the stand-in NDK toolchain file: Debian's g++ and cross g++, the C++
# runtime linked in statically), into build-size/<abi>. A real NDK build
# (clang, libc++) comes out somewhat different; the figure tracks what our
# own code and Mbed TLS add. Goal for arm64-v8a: at most 550 KiB.
#
#   scripts/size.sh [abi...]      (default: arm64-v8a armeabi-v7a x86_64)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
abis=("$@")
[ ${#abis[@]} -gt 0 ] || abis=(arm64-v8a armeabi-v7a x86_64)
"$root/scripts/setup.sh" cross >/dev/null
printf '%-12s %12s %9s\n' ABI bytes KiB
for abi in "${abis[@]}"; do
  work=$root/build-size/$abi
  if ! "$root/tests/toolchains/android_build_check.sh" "$root" "$work" "$abi" >"$root/build-size/$abi.log" 2>&1 \
     && [ ! -s "$work/stripped-size" ]; then
    printf '%-12s %12s\n' "$abi" "build failed (build-size/$abi.log)"
    continue
  fi
  size=$(cat "$work/stripped-size")
  note=""
  if [ "$abi" = arm64-v8a ]; then
    if [ "$size" -le $((550 * 1024)) ]; then note="(goal <= 550 KiB: met)"; else note="(goal <= 550 KiB: MISSED)"; fi
  fi
  printf '%-12s %12d %9d %s\n' "$abi" "$size" $((size / 1024)) "$note"
done
