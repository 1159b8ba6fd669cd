#!/usr/bin/env bash
# Cross-builds the library and the native test programs that need no JVM
# (toviad_native_test, label "nojvm") for ARM Linux with Debian's cross
# compilers, and runs those tests under qemu-user with the target's sysroot
# (/usr/<triple>) as the loader's root. JVM suites stay on the host.
#
#   scripts/cross.sh [aarch64] [armhf]      (default: both)
#
# Build directories: <prefix>-<arch>, prefix $TOVIAD_CROSS_BUILD_PREFIX
# (default build-cross). The JNI headers are the host JDK's, given as a
# plain include folder ($JAVA_HOME, else the JDK that javac belongs to).
# The last line is the summary: "cross aarch64/armhf: passed (...)".
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
arches=("$@")
[ ${#arches[@]} -gt 0 ] || arches=(aarch64 armhf)
for arch in "${arches[@]}"; do
  case "$arch" in aarch64|armhf) ;; *) echo "cross.sh: unknown architecture $arch" >&2; exit 2 ;; esac
done
"$root/scripts/setup.sh" cross

jdk=${JAVA_HOME:-}
if [ -z "$jdk" ] || [ ! -f "$jdk/include/jni.h" ]; then
  jdk=$(dirname "$(dirname "$(readlink -f "$(command -v javac)")")")
fi
[ -f "$jdk/include/jni.h" ] || { echo "cross.sh: no JDK to take jni.h from (set JAVA_HOME)" >&2; exit 1; }

prefix=${TOVIAD_CROSS_BUILD_PREFIX:-$root/build-cross}
# The architectures build and test side by side, sharing the cores.
jobs=$(( $(nproc) / ${#arches[@]} )); [ "$jobs" -ge 1 ] || jobs=1

# cross_one <arch>: configure, build, check the library's machine, run the
# "nojvm" tests; prints its report and writes "<arch> <passed>/<total>" or
# "<arch> <failure>" to <build>/cross.result; fails when anything failed.
cross_one() {
  local arch=$1 machine class
  case "$arch" in
    aarch64) machine=AArch64 class=ELF64 ;;
    armhf) machine=ARM class=ELF32 ;;
  esac
  local build=$prefix-$arch
  local log=$build/cross-build.log result=$build/cross.result
  mkdir -p "$build"
  if ! { cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
           -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/linux-$arch.cmake" \
           -DTOVIAD_JNI_INCLUDE_DIR="$jdk/include" \
         && cmake --build "$build" -j"$jobs"; } >"$log" 2>&1; then
    tail -n 40 "$log"
    echo "cross $arch: build FAILED (log: $log)"
    echo "$arch build failed" >"$result"
    return 1
  fi
  local lib=$build/lib/libtoviad-jni.so header
  header=$(readelf -h "$lib")
  if ! grep -q "Class:.*$class" <<<"$header" || ! grep -q "Machine:.*$machine" <<<"$header"; then
    echo "cross $arch: $lib is not an $class $machine library"
    echo "$arch wrong machine" >"$result"
    return 1
  fi
  local out=$build/ctest.log rc=0
  ctest --test-dir "$build" -L nojvm --output-on-failure -j"$jobs" --timeout 600 >"$out" 2>&1 || rc=1
  local total failed_count
  total=$(sed -n 's/.* failed out of \([0-9]*\)$/\1/p' "$out")
  failed_count=$(sed -n 's/.* tests passed, \([0-9]*\) tests\{0,1\} failed out of .*/\1/p' "$out")
  if [ -z "$total" ] || [ "$total" -eq 0 ]; then
    echo "cross $arch: no tests ran (log: $out)"
    echo "$arch no tests" >"$result"
    return 1
  fi
  if [ "$rc" -ne 0 ]; then
    sed -n '/The following tests FAILED/,$p' "$out" | head -30
    echo "cross $arch: $failed_count of $total tests FAILED under qemu (log: $out)"
    echo "$arch $((total - failed_count))/$total" >"$result"
    return 1
  fi
  echo "cross $arch: $total tests passed under qemu ($(basename "$lib"): $class $machine)"
  echo "$arch $total/$total" >"$result"
}

pids=()
for arch in "${arches[@]}"; do
  rm -f "$prefix-$arch/cross.result"
  cross_one "$arch" &
  pids+=($!)
done
failed=0
for pid in "${pids[@]}"; do wait "$pid" || failed=1; done

results=()
for arch in "${arches[@]}"; do
  results+=("$(cat "$prefix-$arch/cross.result" 2>/dev/null || echo "$arch no result")")
done
join() { local sep=$1 out=$2; shift 2; for x in "$@"; do out+=$sep$x; done; echo "$out"; }
if [ "$failed" -eq 0 ]; then verdict=passed; else verdict=FAILED; fi
echo "cross $(join / "${arches[@]}"): $verdict ($(join ', ' "${results[@]}"))"
exit $failed
