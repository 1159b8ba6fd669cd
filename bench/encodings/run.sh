#!/usr/bin/env bash
# MD5 of 64 MiB against `openssl dgst -md5`, and Base64 of 64 MiB against
# coreutils `base64 -w0`, on the same file in the page cache. Each command
# runs 5 times; the best wall time counts. Both results are checked to be
# the same as the reference tools' before any figure is printed.
# Ends with the figures as "@result" lines (bench/README.md).
#   bench/encodings/run.sh            (build dir: build-bench, or $TOVIAD_BUILD_DIR)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${TOVIAD_BUILD_DIR:-$root/build-bench}
runs=5

if ! command -v openssl >/dev/null; then
  sudo_cmd=(); [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends openssl
fi

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target encodings_bench >/dev/null
bench=$build/bench/encodings/encodings_bench

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
input=$tmp/input.bin
head -c $((64 * 1024 * 1024)) /dev/urandom >"$input"
size_mib=64

# Best wall time in seconds of "$@" (output to /dev/null) over $runs runs.
best_time() {
  local best="" t0 t1 t
  for _ in $(seq "$runs"); do
    t0=$(date +%s%N)
    "$@" >/dev/null 2>&1
    t1=$(date +%s%N)
    t=$((t1 - t0))
    if [ -z "$best" ] || [ "$t" -lt "$best" ]; then best=$t; fi
  done
  echo "$best"
}
rate() { awk -v mib="$size_mib" -v ns="$1" 'BEGIN { printf "%.0f", mib / (ns / 1e9) }'; }

# Same results as the reference tools.
ours_md5=$("$bench" md5 "$input" 2>/dev/null)
ref_md5=$(openssl dgst -md5 "$input" | awk '{print $NF}')
[ "$ours_md5" = "$ref_md5" ] || { echo "MD5 differs: $ours_md5 vs $ref_md5" >&2; exit 1; }
cmp -s <("$bench" base64 "$input" 2>/dev/null) <(base64 -w0 "$input") \
  || { echo "Base64 differs from coreutils" >&2; exit 1; }

cat "$input" >/dev/null  # into the page cache
md5_ours=$(best_time "$bench" md5 "$input")
md5_ref=$(best_time openssl dgst -md5 "$input")
b64_ours=$(best_time "$bench" base64 "$input")
b64_ref=$(best_time base64 -w0 "$input")

echo "64 MiB of random bytes, best of $runs wall times, whole process (read + compute + write):"
printf "  MD5     library %6s MiB/s   openssl dgst -md5 %6s MiB/s   library/openssl %s (goal >= 0.80)\n" \
  "$(rate "$md5_ours")" "$(rate "$md5_ref")" "$(awk -v a="$md5_ref" -v b="$md5_ours" 'BEGIN{printf "%.2f", a/b}')"
printf "  Base64  library %6s MiB/s   base64 -w0        %6s MiB/s   library/coreutils %s (goal >= 1.00)\n" \
  "$(rate "$b64_ours")" "$(rate "$b64_ref")" "$(awk -v a="$b64_ref" -v b="$b64_ours" 'BEGIN{printf "%.2f", a/b}')"
echo "Library calls alone (one run):"
"$bench" md5 "$input" 2>&1 >/dev/null | sed 's/^/  /'
"$bench" base64 "$input" 2>&1 >/dev/null | sed 's/^/  /'
echo "openssl speed -evp md5 (16 KiB blocks), for reference:"
openssl speed -seconds 2 -bytes 16384 -evp md5 2>/dev/null | awk '/^md5/ {printf "  %s kB/s\n", $NF}'

# Rates: ratio = ours / baseline, higher is better.
result() {  # result <figure> <our ns> <baseline ns> <baseline name> <goal>
  printf "@result %s | %s MiB/s | %s MiB/s (%s) | %s | %s\n" "$1" "$(rate "$2")" "$(rate "$3")" "$4" \
    "$(awk -v a="$3" -v b="$2" 'BEGIN{printf "%.2f", a/b}')" "$5"
}
result "MD5 of 64 MiB" "$md5_ours" "$md5_ref" "openssl dgst -md5" ">= 0.80"
result "Base64 of 64 MiB" "$b64_ours" "$b64_ref" "base64 -w0" ">= 1.00"
