#!/usr/bin/env bash
# Runs every benchmark and prints one table of its figures: what is
# measured, ours, the baseline measured in the same run, the ratio, the
# goal, and whether the goal is met. Figures are reported, never asserted:
# the exit status says only whether every benchmark ran.
#
#   scripts/bench.sh [area...]     (default: every bench/<area>/run.sh)
#
# Each bench/<area>/run.sh prints "@result" lines (bench/README.md); the
# benchmarks share one build directory, $TOVIAD_BUILD_DIR (default
# build-bench). Their own output is kept in <build dir>/bench-logs/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
export TOVIAD_BUILD_DIR=${TOVIAD_BUILD_DIR:-$root/build-bench}
logs=$TOVIAD_BUILD_DIR/bench-logs
mkdir -p "$logs"

scripts=()
if [ $# -gt 0 ]; then
  for area in "$@"; do
    [ -x "$root/bench/$area/run.sh" ] || { echo "bench.sh: no bench/$area/run.sh" >&2; exit 2; }
    scripts+=("$root/bench/$area/run.sh")
  done
else
  for s in "$root"/bench/*/run.sh; do [ -x "$s" ] && scripts+=("$s"); done
fi
[ ${#scripts[@]} -gt 0 ] || { echo "bench.sh: no bench/*/run.sh found" >&2; exit 1; }

results=$logs/results.txt
: >"$results"
problems=()
for s in "${scripts[@]}"; do
  area=$(basename "$(dirname "$s")")
  echo "== bench/$area"
  rc=0
  "$s" 2>&1 | tee "$logs/$area.log" || rc=$?
  found=$(grep -c '^@result ' "$logs/$area.log" || true)
  grep '^@result ' "$logs/$area.log" | sed 's/^@result //' >>"$results" || true
  [ "$rc" -eq 0 ] || problems+=("bench/$area/run.sh failed (exit $rc; log: $logs/$area.log)")
  [ "$found" -gt 0 ] || problems+=("bench/$area/run.sh printed no @result line")
done

echo
echo "Benchmarks on $(nproc) cores, $(date -u '+%Y-%m-%d %H:%M UTC'):"
awk -F '[[:space:]]*[|][[:space:]]*' '
  function num(s) { return s ~ /^-?[0-9.]+/ ? s + 0 : "" }
  function met(value, goal,    op, bound) {
    if (value == "" || split(goal, g, " ") < 2) return "?"
    op = g[1]; bound = g[2] + 0
    if (op == "<=") return value <= bound ? "yes" : "no"
    if (op == "<") return value < bound ? "yes" : "no"
    if (op == ">=") return value >= bound ? "yes" : "no"
    if (op == ">") return value > bound ? "yes" : "no"
    return "?"
  }
  {
    n++
    for (i = 1; i <= 5; i++) cell[n, i] = (i <= NF && $i != "") ? $i : "-"
    # The goal bounds the ratio, or our figure when there is no ratio.
    cell[n, 6] = met(cell[n, 4] != "-" ? num(cell[n, 4]) : num(cell[n, 2]), cell[n, 5])
  }
  END {
    split("figure|ours|baseline (same run)|ratio|goal|met", head, "|")
    for (i = 1; i <= 6; i++) { w[i] = length(head[i]); for (r = 1; r <= n; r++) if (length(cell[r, i]) > w[i]) w[i] = length(cell[r, i]) }
    line = ""
    for (i = 1; i <= 5; i++) printf "%s%-*s", (i > 1 ? "  " : ""), w[i], head[i]
    printf "  %s\n", head[6]
    line = sprintf("%*s", w[1] + w[2] + w[3] + w[4] + w[5] + w[6] + 10, ""); gsub(/ /, "-", line); print line
    for (r = 1; r <= n; r++) {
      for (i = 1; i <= 5; i++) printf "%s%-*s", (i > 1 ? "  " : ""), w[i], cell[r, i]
      printf "  %s\n", cell[r, 6]
    }
  }' "$results"
for p in "${problems[@]+"${problems[@]}"}"; do echo "problem: $p"; done
[ ${#problems[@]} -eq 0 ]
