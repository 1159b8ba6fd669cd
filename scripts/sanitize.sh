#!/usr/bin/env bash
# Builds the library and every test with the sanitizers, each in a build tree
# of its own, and runs the tests there:
#   build-asan  AddressSanitizer + UndefinedBehaviorSanitizer, LeakSanitizer
#   build-tsan  ThreadSanitizer
# Any report fails the run. The only suppressions are the Java virtual
# machine's own frames (scripts/sanitize/*.supp).
#
# usage: scripts/sanitize.sh [asan] [tsan]     (both when none is named)
# TOVIAD_SANITIZE_JOBS sets the parallel test count (default: up to 6).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"

supp=$root/scripts/sanitize
cc=${CC:-gcc}
cxx=${CXX:-g++}
jobs=${TOVIAD_SANITIZE_JOBS:-$(nproc)}
[ "$jobs" -gt 6 ] && jobs=6

# Not run with the sanitizers: the check of the shipped library's exports
# and dependencies (a sanitized library depends on the sanitizer runtime),
# the fuzz smoke run (it builds a sanitized tree of its own and runs with
# ./scripts/test.sh), and the checks of the packaging and the scripts
# (package_install links a program against the sanitized library, and none
# of them runs library code of its own: they run with ./scripts/test.sh).
skip='^(exports_interface|fuzz_smoke|package_install|package_aar|library_only_configure|setup_without_apt)$'
# Tests in a plain `java` process that loads the sanitized library: the
# runtime has to be loaded into the JVM first (LD_PRELOAD into java only;
# run_junit.sh takes it as TOVIAD_SANITIZER_RUNTIME, the no-Ad_Logic load
# check is run by ctest itself, which the runtime tolerates).
junit='^jvm_'
plain_java='^host_no_logic_system_load$'

build() {
  local dir=$1 flags=$2
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
    -DTOVIAD_BUILD_BENCH=OFF \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS="$flags" -DCMAKE_SHARED_LINKER_FLAGS="$flags"
  cmake --build "$dir" -j"$(nproc)"
}

# run_tests <build dir> <sanitizer runtime> [VAR=value for the java runs...]
run_tests() {
  local dir=$1 runtime=$2
  shift 2
  ctest --test-dir "$dir" --output-on-failure --timeout 900 -j"$jobs" \
    -E "$skip|$junit|$plain_java"
  env "$@" TOVIAD_SANITIZER_RUNTIME="$runtime" \
    ctest --test-dir "$dir" --output-on-failure --timeout 900 -j"$jobs" -R "$junit"
  env "$@" LD_PRELOAD="$runtime" \
    ctest --test-dir "$dir" --output-on-failure --timeout 900 -R "$plain_java"
}

asan() {
  local dir=$root/build-asan
  build "$dir" "-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
  # The JVM takes SIGSEGV for its own null checks and safepoints: ASan must
  # leave that signal to it. Leaks are matched on the top four frames only,
  # so that the JVM's suppression does not hide the library's leaks on
  # threads that came through the JVM.
  local signals=handle_segv=0:allow_user_segv_handler=1
  export ASAN_OPTIONS=$signals:detect_leaks=1:malloc_context_size=4
  export LSAN_OPTIONS=suppressions=$supp/lsan.supp:print_suppressions=0
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  # In a plain java process the leak check cannot tell the JVM's memory
  # from the library's: off there.
  run_tests "$dir" "$("$cc" -print-file-name=libasan.so)" ASAN_OPTIONS=$signals:detect_leaks=0
  unset ASAN_OPTIONS LSAN_OPTIONS UBSAN_OPTIONS
}

tsan() {
  local dir=$root/build-tsan
  build "$dir" "-fsanitize=thread -fno-omit-frame-pointer"
  export TSAN_OPTIONS="suppressions=$supp/tsan.supp second_deadlock_stack=1"
  run_tests "$dir" "$("$cc" -print-file-name=libtsan.so)" "TSAN_OPTIONS=$TSAN_OPTIONS"
  unset TSAN_OPTIONS
}

which=("$@")
[ ${#which[@]} -eq 0 ] && which=(asan tsan)
for w in "${which[@]}"; do
  case $w in
    asan|tsan) echo "== $w"; "$w" ;;
    *) echo "usage: $0 [asan] [tsan]" >&2; exit 2 ;;
  esac
done
echo "sanitize: all passed (${which[*]})"
