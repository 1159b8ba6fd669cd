#!/usr/bin/env bash
# Builds the library and runs every test, then prints one summary line:
#   1. ctest in the host build: native units, the JNI contract in a real
#      JVM, the HTTP client against loopback servers, the exports check,
#      the Android builds per ABI, short fuzz runs;
#   2. the cross-architecture runs (scripts/cross.sh: aarch64 and armhf
#      under qemu-user);
#   3. the sanitizer runs (scripts/sanitize.sh), when that script exists.
# Every part runs even when an earlier one failed; the exit status is 0
# only when all passed.
#
# Environment: TOVIAD_BUILD_DIR (default build; the cross builds go to
# <build dir>-cross-<arch>), TOVIAD_TEST_CROSS=0 and TOVIAD_TEST_SANITIZE=0
# leave those parts out.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TOVIAD_BUILD_DIR:-$root/build}
run_cross=${TOVIAD_TEST_CROSS:-1}
run_sanitize=${TOVIAD_TEST_SANITIZE:-1}
start=$(date +%s)

if [ "$run_cross" != 0 ]; then
  "$root/scripts/setup.sh" cross  # the Android ABI builds of ctest use the cross compilers too
else
  "$root/scripts/setup.sh"
fi

summary=()
failed=0

# 1. The host build and its ctest.
mkdir -p "$build"
ctest_log=$build/ctest-summary.log
if cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
   && cmake --build "$build" -j"$(nproc)"; then
  jobs=$(nproc); [ "$jobs" -gt 8 ] && jobs=8
  rc=0
  ctest --test-dir "$build" --output-on-failure --timeout 900 -j"$jobs" 2>&1 | tee "$ctest_log" || rc=$?
  total=$(sed -n 's/.* failed out of \([0-9]*\)$/\1/p' "$ctest_log")
  bad=$(sed -n 's/.* tests passed, \([0-9]*\) tests\{0,1\} failed out of .*/\1/p' "$ctest_log")
  skipped=$(sed -n '/The following tests did not run/,/^$/p' "$ctest_log" | grep -c "(Skipped)" || true)
  if [ -z "$total" ]; then
    summary+=("tests: ctest did not finish"); failed=1
  else
    line="tests: $((total - bad - skipped)) passed"
    [ "$skipped" -gt 0 ] && line+=", $skipped skipped"
    if [ "$bad" -gt 0 ] || [ "$rc" -ne 0 ]; then
      names=$(sed -n '/The following tests FAILED/,/^Errors/p' "$ctest_log" \
              | sed -n 's/^[[:space:]]*[0-9]* - \([^ ]*\) .*/\1/p' | head -5 | paste -sd, -)
      line+=", $bad failed ($names)"
      failed=1
    fi
    summary+=("$line")
  fi
else
  summary+=("tests: host build FAILED"); failed=1
fi

# 2. Cross-architecture runs.
if [ "$run_cross" != 0 ]; then
  cross_log=$build/cross-summary.log
  rc=0
  TOVIAD_CROSS_BUILD_PREFIX=$build-cross "$root/scripts/cross.sh" 2>&1 | tee "$cross_log" || rc=$?
  last=$(tail -n 1 "$cross_log")
  case "$last" in "cross "*) summary+=("$last") ;; *) summary+=("cross: FAILED"); rc=1 ;; esac
  [ "$rc" -eq 0 ] || failed=1
fi

# 3. Sanitizer runs.
if [ "$run_sanitize" != 0 ]; then
  if [ -x "$root/scripts/sanitize.sh" ]; then
    sanitize_log=$build/sanitize-summary.log
    rc=0
    "$root/scripts/sanitize.sh" 2>&1 | tee "$sanitize_log" || rc=$?
    if [ "$rc" -eq 0 ]; then verdict=passed; else verdict=FAILED; failed=1; fi
    # Its own last line when it is a summary of that kind.
    last=$(tail -n 1 "$sanitize_log")
    case "$last" in
      sanitizer*:*) [ "$rc" -eq 0 ] || last+=" (FAILED, exit $rc)"; summary+=("$last") ;;
      *) summary+=("sanitizers: $verdict") ;;
    esac
  else
    summary+=("sanitizers: not run (no scripts/sanitize.sh)")
  fi
fi

elapsed=$(( $(date +%s) - start ))
join() { local sep=$1 out=$2; shift 2; for x in "$@"; do out+=$sep$x; done; echo "$out"; }
echo "$(join '; ' "${summary[@]}") ($((elapsed / 60)) min $((elapsed % 60)) s)"
exit $failed
