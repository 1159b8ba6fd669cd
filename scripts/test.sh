#!/usr/bin/env bash
# Builds the library and runs every test, then prints one summary line:
#   1. ctest in the host build: native units, the JNI contract in a real
#      JVM, the HTTP client against loopback servers, the exports check,
#      the Android builds per ABI, the packaging, short fuzz runs;
#   2. the cross-architecture runs (scripts/cross.sh: aarch64 and armhf
#      under qemu-user);
#   3. the sanitizer runs (scripts/sanitize.sh), when that script exists;
#   4. the demo (scripts/demo.sh), a real ad flow end to end.
# Every part runs even when an earlier one failed; the exit status is 0
# only when all passed. Each part's full output goes to a file of its own
# under <build dir>/logs/; the terminal gets one line per part as it ends,
# then the summary.
#
# Environment: TOVIAD_BUILD_DIR (default build; the cross builds go to
# <build dir>-cross-<arch>), TOVIAD_TEST_CROSS=0, TOVIAD_TEST_SANITIZE=0 and
# TOVIAD_TEST_DEMO=0 leave those parts out.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TOVIAD_BUILD_DIR:-$root/build}
run_cross=${TOVIAD_TEST_CROSS:-1}
run_sanitize=${TOVIAD_TEST_SANITIZE:-1}
run_demo=${TOVIAD_TEST_DEMO:-1}
start=$(date +%s)

if [ "$run_cross" != 0 ]; then
  "$root/scripts/setup.sh" test cross  # the Android ABI builds of ctest use the cross compilers too
else
  "$root/scripts/setup.sh" test package
fi

logs=$build/logs
mkdir -p "$logs"
summary=()
failed=0
since() { echo "$(( $(date +%s) - $1 )) s"; }
# One line for a finished part: what it says, and where its log is.
part_line() { printf '%-11s %s (%s, log: %s)\n' "$1:" "$2" "$3" "$4"; }

# 1. The host build and its ctest.
t=$(date +%s)
build_log=$logs/build.log
ctest_log=$logs/ctest.log
if cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$build_log" 2>&1 \
   && cmake --build "$build" -j"$(nproc)" >>"$build_log" 2>&1; then
  jobs=$(nproc); [ "$jobs" -gt 8 ] && jobs=8
  rc=0
  ctest --test-dir "$build" --output-on-failure --timeout 900 -j"$jobs" >"$ctest_log" 2>&1 || rc=$?
  total=$(sed -n 's/.* failed out of \([0-9]*\)$/\1/p' "$ctest_log")
  bad=$(sed -n 's/.* tests passed, \([0-9]*\) tests\{0,1\} failed out of .*/\1/p' "$ctest_log")
  skipped=$(sed -n '/The following tests did not run/,/^$/p' "$ctest_log" | grep -c "(Skipped)" || true)
  if [ -z "$total" ]; then
    line="tests: ctest did not finish"; failed=1
  else
    line="tests: $((total - bad - skipped)) passed"
    [ "$skipped" -gt 0 ] && line+=", $skipped skipped"
    if [ "$bad" -gt 0 ] || [ "$rc" -ne 0 ]; then
      names=$(sed -n '/The following tests FAILED/,/^Errors/p' "$ctest_log" \
              | sed -n 's/^[[:space:]]*[0-9]* - \([^ ]*\) .*/\1/p' | head -5 | paste -sd, -)
      line+=", $bad failed ($names)"
      failed=1
    fi
  fi
  part_line ctest "${line#tests: }" "$(since "$t")" "$ctest_log"
else
  line="tests: host build FAILED"; failed=1
  part_line build FAILED "$(since "$t")" "$build_log"
fi
summary+=("$line")

# 2. Cross-architecture runs.
if [ "$run_cross" != 0 ]; then
  t=$(date +%s)
  cross_log=$logs/cross.log
  rc=0
  TOVIAD_CROSS_BUILD_PREFIX=$build-cross "$root/scripts/cross.sh" >"$cross_log" 2>&1 || rc=$?
  last=$(tail -n 1 "$cross_log")
  case "$last" in "cross "*) ;; *) last="cross: FAILED"; rc=1 ;; esac
  summary+=("$last")
  [ "$rc" -eq 0 ] || failed=1
  part_line cross "${last#cross }" "$(since "$t")" "$cross_log"
fi

# 3. Sanitizer runs.
if [ "$run_sanitize" != 0 ]; then
  if [ -x "$root/scripts/sanitize.sh" ]; then
    t=$(date +%s)
    sanitize_log=$logs/sanitize.log
    rc=0
    "$root/scripts/sanitize.sh" >"$sanitize_log" 2>&1 || rc=$?
    if [ "$rc" -eq 0 ]; then verdict=passed; else verdict=FAILED; failed=1; fi
    # Its own last line when it is a summary of that kind.
    last=$(tail -n 1 "$sanitize_log")
    case "$last" in
      sanitizer*:*) [ "$rc" -eq 0 ] || last+=" (FAILED, exit $rc)" ;;
      *) last="sanitizers: $verdict" ;;
    esac
    summary+=("$last")
    part_line sanitizers "${last#*: }" "$(since "$t")" "$sanitize_log"
  else
    summary+=("sanitizers: not run (no scripts/sanitize.sh)")
  fi
fi

# 4. The demo.
if [ "$run_demo" != 0 ]; then
  t=$(date +%s)
  demo_log=$logs/demo.log
  rc=0
  TOVIAD_BUILD_DIR=$build "$root/scripts/demo.sh" >"$demo_log" 2>&1 || rc=$?
  if [ "$rc" -eq 0 ]; then
    summary+=("demo: passed")
  else
    summary+=("demo: FAILED (see $demo_log)"); failed=1
  fi
  part_line demo "$([ "$rc" -eq 0 ] && echo passed || echo FAILED)" "$(since "$t")" "$demo_log"
fi

elapsed=$(( $(date +%s) - start ))
join() { local sep=$1 out=$2; shift 2; for x in "$@"; do out+=$sep$x; done; echo "$out"; }
echo "$(join '; ' "${summary[@]}") ($((elapsed / 60)) min $((elapsed % 60)) s)"
exit $failed
