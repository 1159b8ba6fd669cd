#!/usr/bin/env bash
# Builds every fuzz target with clang (ASan + UBSan), replays each target's
# regression inputs, then fuzzes each target for the given number of seconds.
# Exits non-zero when a regression input fails or fuzzing finds anything.
#
#   fuzz/run.sh [seconds per target, default 60] [regex on "<area>/<name>"]
#
# 0 seconds replays the regressions and runs each target once over its seeds
# and its kept corpus, without fuzzing (libFuzzer would take a time limit of 0
# as no limit at all).
#
# Environment: TOVIAD_FUZZ_BUILD_DIR (default build-fuzz), TOVIAD_FUZZ_JOBS
# (targets fuzzed at once, default 1).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
filter=${2:-.}
build=${TOVIAD_FUZZ_BUILD_DIR:-$root/build-fuzz}
jobs=${TOVIAD_FUZZ_JOBS:-1}
case "$seconds" in ''|*[!0-9]*) echo "run.sh: seconds must be a whole number" >&2; exit 2;; esac

mkdir -p "$build"
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOVIAD_BUILD_FUZZ=ON \
  -DTOVIAD_BUILD_TESTS=OFF -DTOVIAD_BUILD_BENCH=OFF >"$build/configure.log" 2>&1 \
  || { cat "$build/configure.log" >&2; exit 1; }
cmake --build "$build" --target toviad_fuzz_targets -j"$(nproc)"

export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=0:detect_leaks=1:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

manifest=$build/fuzz/targets.txt
[ -s "$manifest" ] || { echo "run.sh: no fuzz targets found" >&2; exit 1; }

# Extra libFuzzer flags of a target: fuzz/<area>/<name>.flags (one line),
# and a dictionary fuzz/<area>/<name>.dict.
target_flags() {
  local area=$1 name=$2 flags=()
  [ -f "$root/fuzz/$area/$name.flags" ] && read -r -a flags <"$root/fuzz/$area/$name.flags"
  [ -f "$root/fuzz/$area/$name.dict" ] && flags+=("-dict=$root/fuzz/$area/$name.dict")
  echo "${flags[@]+"${flags[@]}"}"
}

failures=0
ran=0
# 1. Regression inputs: each file is run once; any failure is a finding.
while read -r area name bin; do
  [[ "$area/$name" =~ $filter ]] || continue
  dir=$root/fuzz/$area/regressions/$name
  if [ -d "$dir" ] && [ -n "$(ls -A "$dir")" ]; then
    # shellcheck disable=SC2046
    if ! "$bin" $(target_flags "$area" "$name") "$dir"/* </dev/null >"$build/fuzz/$area-$name.regressions.log" 2>&1; then
      echo "REGRESSION FAILED: $area/$name (log: $build/fuzz/$area-$name.regressions.log)"
      tail -n 40 "$build/fuzz/$area-$name.regressions.log"
      failures=$((failures + 1))
    else
      echo "regressions ok: $area/$name ($(ls -A "$dir" | wc -l) inputs)"
    fi
  fi
done <"$manifest"

# 2. Fuzzing for the given time, the checked-in seeds read but never written.
fuzz_one() {
  local area=$1 name=$2 bin=$3
  local work=$build/fuzz/work/$area-$name
  local artifacts=$build/fuzz/artifacts/$area-$name
  mkdir -p "$work/corpus" "$artifacts"
  local seeds=()
  [ -d "$root/fuzz/$area/corpus/$name" ] && seeds=("$root/fuzz/$area/corpus/$name")
  local limit=(-max_total_time="$seconds")
  [ "$seconds" -eq 0 ] && limit=(-runs=0)
  # shellcheck disable=SC2046
  "$bin" $(target_flags "$area" "$name") "${limit[@]}" -timeout=10 \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$artifacts/" \
    "$work/corpus" "${seeds[@]+"${seeds[@]}"}" </dev/null >"$work/fuzz.log" 2>&1
}

# Waits for one fuzzing run and reports it.
report() {
  local pid=$1 label=$2 log=$build/fuzz/work/${2/\//-}/fuzz.log
  if ! wait "$pid"; then
    failures=$((failures + 1))
    echo "FINDING: $label (log: $log)"
    tail -n 60 "$log"
  else
    echo "fuzz ok: $label ($seconds s, $(grep -o 'number_of_executed_units: [0-9]*' "$log" | awk '{print $2}') runs)"
  fi
}

pids=()
names=()
while read -r area name bin; do
  [[ "$area/$name" =~ $filter ]] || continue
  ran=$((ran + 1))
  fuzz_one "$area" "$name" "$bin" &
  pids+=($!)
  names+=("$area/$name")
  if [ "${#pids[@]}" -ge "$jobs" ]; then
    for i in "${!pids[@]}"; do report "${pids[$i]}" "${names[$i]}"; done
    pids=()
    names=()
  fi
done <"$manifest"
for i in "${!pids[@]}"; do report "${pids[$i]}" "${names[$i]}"; done

if [ "$ran" -eq 0 ]; then echo "run.sh: no target matched '$filter'" >&2; exit 1; fi
echo "fuzz summary: $ran targets fuzzed for $seconds s each, $failures failing"
[ "$failures" -eq 0 ]
