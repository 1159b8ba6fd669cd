#!/usr/bin/env bash
# Builds the HTTP benchmarks and runs them twice, printing their figures:
#   waiting (poll-thread CPU share), throughput (2,000 GETs against curl,
#   Java and wrk), downloads (20 x 16 MiB with RSS growth), sequential
#   (1,000 single GETs one at a time: latency, CPU per request, RSS; and
#   RSS over a long run of 10,000). Then bench/http/phone.sh: the same
#   client against HttpURLConnection and OkHttp with keep-alive, on
#   loopback and across a link with 50 ms of delay each way.
#
# First with nginx on loopback, everything sharing every CPU. Then as a
# phone sees a server: nginx in a network namespace of its own, behind a
# veth pair, on CPUs kept for it, its interface's receive packet steering
# (RPS) on those CPUs; this client, curl, Java and wrk on the other CPUs,
# and our interface's receive steering on ours. The server's packet work
# then stays off our CPUs (the packet counts per CPU set are printed). The
# second run needs root (ip netns, sysfs); without it, or when the
# namespace cannot be made, its figures are "unavailable".
#
# Build directory: $TOVIAD_BUILD_DIR, default build-bench-http.
# Ends with the figures as "@result" lines (bench/README.md).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${TOVIAD_BUILD_DIR:-$root/build-bench-http}
"$root/scripts/setup.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target bench_http -j"$(nproc)"
bin=$build/bench/http/bench_http
echo "machine: $(nproc) cores"

tmp_base=${TMPDIR:-/tmp}
work=$(mktemp -d "$tmp_base/toviad-bench-http.XXXXXX")
export TOVIAD_BENCH_TMP=$work  # the benchmark's scratch directories
ns=""
host_if=""
nginx_pid=""
cleanup() {
  # The benchmark stops its own servers and programs on SIGTERM.
  local pid
  pid=$(cat "$work/bench.pid" 2>/dev/null || true)
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
    kill -TERM "$pid" 2>/dev/null || true
    for _ in 1 2 3 4 5 6 7 8 9 10; do kill -0 "$pid" 2>/dev/null || break; sleep 0.2; done
    kill -KILL "$pid" 2>/dev/null || true
  fi
  if [ -n "$nginx_pid" ]; then
    kill "$nginx_pid" 2>/dev/null || true
    wait "$nginx_pid" 2>/dev/null || true
  fi
  # Deleting the namespace deletes the veth pair with it.
  if [ -n "$ns" ]; then ip netns del "$ns" 2>/dev/null || true; fi
  if [ -n "$host_if" ] && ip link show "$host_if" >/dev/null 2>&1; then
    ip link del "$host_if" 2>/dev/null || true
  fi
  case "$work" in
    "$tmp_base"/toviad-bench-http.*) rm -rf -- "$work" ;;
  esac
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

rc=0
# Runs one mode of the benchmark, output kept in $1 (the "@value" lines are
# for the table at the end, not shown). It runs in the background, waited
# for, so that a signal to this script is acted on at once (see cleanup).
run_mode() {
  local out=$1
  shift
  (
    "$@" 2>&1 &
    echo $! >"$work/bench.pid"
    status=0
    wait $! || status=$?
    [ "$status" -eq 0 ] || echo "@failed (exit $status) $*"
  ) | tee -a "$out" | grep -v '^@value ' &
  wait $! || true
  rm -f "$work/bench.pid"
  if grep -q '^@failed ' "$out"; then rc=1; fi
}

echo "== nginx on loopback, all CPUs shared"
lo_out=$work/loopback.txt
: >"$lo_out"
for mode in wait throughput downloads sequential; do
  run_mode "$lo_out" "$bin" "$mode"
done

# ---- the server in its own namespace, on CPUs of its own ----

# The CPUs this script may use, one per line.
expand_cpus() {
  local part a b c
  for part in ${1//,/ }; do
    a=${part%-*}
    b=${part#*-}
    for ((c = a; c <= b; c++)); do echo "$c"; done
  done
}
# "0-3,8" from CPU numbers given one per argument (ascending).
compress_cpus() {
  local out="" start="" prev="" c
  for c in "$@"; do
    if [ -n "$prev" ] && [ "$c" -eq $((prev + 1)) ]; then prev=$c; continue; fi
    if [ -n "$start" ]; then
      out+="${out:+,}$start"; [ "$prev" != "$start" ] && out+="-$prev"
    fi
    start=$c
    prev=$c
  done
  if [ -n "$start" ]; then out+="${out:+,}$start"; [ "$prev" != "$start" ] && out+="-$prev"; fi
  echo "$out"
}
# The sysfs mask of CPU numbers: hex words of 32 CPUs, highest first,
# separated by commas.
cpu_mask() {
  local words=() c w i out=""
  for c in "$@"; do
    w=$((c / 32))
    while [ ${#words[@]} -le "$w" ]; do words+=(0); done
    words[w]=$((words[w] | (1 << (c % 32))))
  done
  for ((i = ${#words[@]} - 1; i >= 0; i--)); do out+="${out:+,}$(printf '%08x' "${words[i]}")"; done
  echo "$out"
}

why=""
setup_namespace() {
  [ "$(id -u)" -eq 0 ] || { why="not root"; return 1; }
  command -v ip >/dev/null && command -v taskset >/dev/null ||
    { why="ip or taskset missing"; return 1; }
  local nginx_bin
  nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)
  [ -x "$nginx_bin" ] || { why="nginx missing"; return 1; }
  local allowed cpus=()
  allowed=$(awk '/^Cpus_allowed_list:/ { print $2 }' /proc/self/status)
  mapfile -t cpus < <(expand_cpus "$allowed")
  local n=${#cpus[@]}
  [ "$n" -ge 2 ] || { why="one CPU only"; return 1; }
  # A quarter of the CPUs (rounded, at least one) for the server, the
  # highest ones; the rest for us.
  local k=$(((n + 2) / 4))
  [ "$k" -ge 1 ] || k=1
  server_cpus=("${cpus[@]:n-k}")
  client_cpus=("${cpus[@]:0:n-k}")
  server_list=$(compress_cpus "${server_cpus[@]}")
  client_list=$(compress_cpus "${client_cpus[@]}")

  # Names and a /30 of our own, from this script's pid.
  local ns_if
  ns=toviad-bench-$$
  ip netns add "$ns" || { ns=""; why="ip netns add failed"; return 1; }
  host_if=tvb$$h
  ns_if=tvb$$n
  ip link add "$host_if" type veth peer name "$ns_if" netns "$ns" ||
    { host_if=""; why="no veth pair"; return 1; }
  local third=$((($$ >> 6) & 255)) fourth=$((($$ & 63) * 4))
  host_ip=10.213.$third.$((fourth + 1))
  ns_ip=10.213.$third.$((fourth + 2))
  ip addr add "$host_ip/30" dev "$host_if" &&
    ip link set "$host_if" up &&
    ip -n "$ns" addr add "$ns_ip/30" dev "$ns_if" &&
    ip -n "$ns" link set "$ns_if" up &&
    ip -n "$ns" link set lo up || { why="cannot address the veth pair"; return 1; }
  # Receive steering: what reaches the server is handled on its CPUs, what
  # reaches us on ours.
  local rps=queues/rx-0/rps_cpus server_mask client_mask
  server_mask=$(cpu_mask "${server_cpus[@]}")
  client_mask=$(cpu_mask "${client_cpus[@]}")
  echo "$client_mask" >"/sys/class/net/$host_if/$rps" ||
    { why="cannot set rps_cpus"; return 1; }
  ip netns exec "$ns" sh -c "echo $server_mask >/sys/class/net/$ns_if/$rps" ||
    { why="cannot set rps_cpus in the namespace"; return 1; }

  local dir=$work/nginx
  server_root=$work/www
  mkdir -p "$dir" "$server_root"
  chmod 755 "$server_root"
  cat >"$dir/nginx.conf" <<EOF
daemon off;
worker_processes 4;
user root;
pid $dir/nginx.pid;
error_log $dir/error.log warn;
events { worker_connections 4096; }
http {
  access_log off;
  keepalive_timeout 0;
  sendfile on;
  default_type application/octet-stream;
  client_body_temp_path $dir/body;
  proxy_temp_path $dir/proxy;
  fastcgi_temp_path $dir/fastcgi;
  uwsgi_temp_path $dir/uwsgi;
  scgi_temp_path $dir/scgi;
  server {
    listen $ns_ip:8080;
    root $server_root;
  }
}
EOF
  ip netns exec "$ns" taskset -c "$server_list" \
    "$nginx_bin" -p "$dir" -e "$dir/error.log" -c "$dir/nginx.conf" </dev/null &
  nginx_pid=$!
  local i code
  for ((i = 0; i < 100; i++)); do
    code=$(taskset -c "$client_list" curl -s -o /dev/null -w '%{http_code}' --max-time 1 \
      "http://$ns_ip:8080/" 2>/dev/null || true)
    [ "$code" = 404 ] || [ "$code" = 403 ] || [ "$code" = 200 ] && break
    kill -0 "$nginx_pid" 2>/dev/null || { nginx_pid=""; why="nginx did not start: $(cat "$dir/error.log" 2>/dev/null)"; return 1; }
    sleep 0.05
  done
  [ "$i" -lt 100 ] || { why="nginx in the namespace does not answer"; return 1; }

  echo "CPUs allowed: $allowed ($n)"
  echo "server (nginx, 4 workers; its packets): CPUs $server_list, rps_cpus $server_mask on $ns_if ($ns_ip/30, namespace $ns)"
  echo "client (this client, curl, Java, wrk; our packets): CPUs $client_list, rps_cpus $client_mask on $host_if ($host_ip/30)"
  echo "  read back: $host_if $(cat "/sys/class/net/$host_if/$rps"), $ns_if $(ip netns exec "$ns" cat "/sys/class/net/$ns_if/$rps")"
  echo "  nginx processes: $(for p in $(pgrep -P "$nginx_pid") "$nginx_pid"; do taskset -pc "$p" | sed 's/.*list: //'; done | sort | uniq -c | tr -s ' ' | tr '\n' ';')"
  echo "  MTU $(cat "/sys/class/net/$host_if/mtu")"
  return 0
}

echo
echo "== nginx in its own network namespace, its packet work on CPUs of its own"
ns_out=$work/namespace.txt
: >"$ns_out"
if setup_namespace; then
  for mode in throughput downloads sequential; do
    run_mode "$ns_out" env TOVIAD_BENCH_SERVER="http://$ns_ip:8080" \
      TOVIAD_BENCH_SERVER_ROOT="$server_root" TOVIAD_BENCH_SERVER_CPUS="$server_list" \
      TOVIAD_BENCH_SERVER_IF="$host_if" taskset -c "$client_list" "$bin" "$mode"
  done
else
  echo "namespace unavailable: $why"
fi

# The figures as result lines (times: ratio = ours / baseline, lower is
# better). The rows named "vs Java" or "vs curl" compare against that
# baseline; the others against the faster of curl and Java.
echo
awk '
  FNR == 1 { side = FILENAME ~ /namespace/ ? "ns" : "lo" }
  /^@value / { v[side "." $2] = $3 + 0; have[side "." $2] = 1 }
  function get(key) { return (key in have) ? v[key] : -1 }
  function row(figure, key, unit, fmt, base_key, base_name, goal,    ours, base, b1, b2) {
    ours = get(key)
    if (ours < 0) { printf "@result %s | unavailable | - | - | %s\n", figure, goal; return }
    if (base_key == "") {
      printf "@result %s | " fmt " %s | - | - | %s\n", figure, ours, unit, goal; return
    }
    if (base_key ~ /^faster:/) {
      # The faster of curl and Java of that part.
      b1 = get(substr(base_key, 8) ".curl_ms")
      b2 = get(substr(base_key, 8) ".java_ms")
      if (b1 > 0 && (b2 <= 0 || b1 <= b2)) { base = b1; base_name = "curl" }
      else if (b2 > 0) { base = b2; base_name = "Java" }
      else base = -1
    } else {
      base = get(base_key)
    }
    if (base <= 0) { printf "@result %s | " fmt " %s | unavailable | - | %s\n", figure, ours, unit, goal; return }
    printf "@result %s | " fmt " %s | " fmt " %s (%s) | %.2f | %s\n", figure, ours, unit, base, unit, base_name, ours / base, goal
  }
  END {
    off = ", server off our CPUs"
    long = get("lo.seq.long_count")
    # Kept from before: loopback, against the faster baseline.
    row("HTTP poll thread CPU while 20 answers are awaited", "lo.wait.poll_cpu_pct", "%", "%.3f", "", "", "< 2")
    row("HTTP 2000 GETs, placed from callbacks", "lo.throughput.ours_cb_ms", "ms", "%.1f", "faster:lo.throughput", "", "<= 1")
    row("HTTP 2000 GETs, 4 placing threads", "lo.throughput.ours_4_ms", "ms", "%.1f", "faster:lo.throughput", "", "<= 1")
    row("HTTP 20 x 16 MiB downloads", "lo.downloads.ours_ms", "ms", "%.1f", "faster:lo.downloads", "", "<= 1.5")
    row("HTTP downloads, RSS growth", "lo.downloads.rss_growth_mib", "MiB", "%.2f", "", "", "< 2")
    # The same with the server in its namespace.
    row("HTTP 2000 GETs, placed from callbacks" off, "ns.throughput.ours_cb_ms", "ms", "%.1f", "faster:ns.throughput", "", "<= 1")
    row("HTTP 2000 GETs, 4 placing threads" off, "ns.throughput.ours_4_ms", "ms", "%.1f", "faster:ns.throughput", "", "<= 1")
    row("HTTP 20 x 16 MiB downloads" off, "ns.downloads.ours_ms", "ms", "%.1f", "faster:ns.downloads", "", "<= 1.5")
    row("HTTP downloads, RSS growth" off, "ns.downloads.rss_growth_mib", "MiB", "%.2f", "", "", "< 2")
    # Against the baseline that the goal names.
    row("HTTP 2000 GETs vs Java, placed from callbacks" off, "ns.throughput.ours_cb_ms", "ms", "%.1f", "ns.throughput.java_ms", "Java", "<= 1")
    row("HTTP 2000 GETs vs Java, 4 placing threads" off, "ns.throughput.ours_4_ms", "ms", "%.1f", "ns.throughput.java_ms", "Java", "<= 1")
    row("HTTP 20 x 16 MiB downloads vs Java" off, "ns.downloads.ours_ms", "ms", "%.1f", "ns.downloads.java_ms", "Java", "<= 1")
    row("HTTP 20 x 16 MiB downloads vs Java", "lo.downloads.ours_ms", "ms", "%.1f", "lo.downloads.java_ms", "Java", "<= 2")
    row("HTTP sequential GET p50 vs Java", "lo.seq.ours_p50_us", "us", "%.1f", "lo.seq.java_p50_us", "Java", "<= 0.5")
    row("HTTP sequential GET p50 vs curl", "lo.seq.ours_p50_us", "us", "%.1f", "lo.seq.curl_p50_us", "curl", "<= 1")
    row("HTTP sequential GET p50 vs Java" off, "ns.seq.ours_p50_us", "us", "%.1f", "ns.seq.java_p50_us", "Java", "<= 0.5")
    row("HTTP sequential GET p50 vs curl" off, "ns.seq.ours_p50_us", "us", "%.1f", "ns.seq.curl_p50_us", "curl", "<= 1")
    row("HTTP CPU per sequential GET vs Java", "lo.seq.ours_cpu_us", "us", "%.1f", "lo.seq.java_cpu_us", "Java", "<= 0.5")
    row("HTTP CPU per sequential GET vs Java" off, "ns.seq.ours_cpu_us", "us", "%.1f", "ns.seq.java_cpu_us", "Java", "<= 0.5")
    row(sprintf("HTTP RSS growth over %d sequential GETs", long > 0 ? long : 10000), "lo.seq.long_rss_growth_mib", "MiB", "%.2f", "", "", "< 1")
  }' "$lo_out" "$ns_out"

# The figures of a phone's app (keep-alive baselines, the ad-like flow, the
# 50 ms link): bench/http/phone.sh, in the same build directory.
echo "== phone figures (bench/http/phone.sh)"
"$root/bench/http/phone.sh" || rc=1
exit $rc
