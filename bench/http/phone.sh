#!/usr/bin/env bash
# HTTP client figures as a phone app meets them (bench/http/run.sh runs this
# at its end; it also runs alone): our client (bench_http_phone) against
# HttpURLConnection with its default keep-alive and OkHttp with its default
# connection pool (PhoneBaseline.java), each doing the same work:
#   - sequential GETs of 1 KiB: p50, p99, CPU per request;
#   - an ad-like flow: a small GET, 100 KiB from a second host (to a file),
#     two small GETs back to the first host; a pause between flows;
#   - 20 parallel downloads of 1 MiB to files;
#   - handshake CPU per connection and per resumed connection: https
#     figures, printed as unavailable while this client speaks http only.
# Once against nginx on loopback (127.0.0.1 and 127.0.0.2 as the two hosts),
# once across a link with 50 ms of delay each way (bench/netlink; nginx in
# the server namespace on two addresses; needs root, else "unavailable").
# Prints the figures as "@result" lines (bench/README.md).
#
#   bench/http/phone.sh [loopback] [link]
#
# Build directory: $TOVIAD_BUILD_DIR, default build-bench-http. Counts:
# PHONE_SEQ (default 1000; 60 over the link), PHONE_FLOWS (30; 12),
# PHONE_ROUNDS (5; 3), PHONE_WARM (sequential GETs before the figures, 1000;
# 40), PHONE_FLOW_GAP_MS (1000: longer than our client's polling idle time,
# shorter than HttpURLConnection's 5 s keep-alive).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${TOVIAD_BUILD_DIR:-$root/build-bench-http}

# nginx_conf DIR HOST HOST2 PORT: a server of the files in DIR/docroot.
nginx_conf() {
  local dir=$1 host=$2 host2=$3 port=$4
  mkdir -p "$dir/tmp"
  cat >"$dir/nginx.conf" <<CONF
daemon off;
worker_processes 2;
pid $dir/nginx.pid;
error_log $dir/error.log warn;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $dir/tmp;
  proxy_temp_path $dir/tmp;
  fastcgi_temp_path $dir/tmp;
  uwsgi_temp_path $dir/tmp;
  scgi_temp_path $dir/tmp;
  sendfile on;
  tcp_nodelay on;
  keepalive_requests 100000;
  keepalive_timeout 120s;
  server {
    listen $host:$port;
    listen $host2:$port;
    root $dir/docroot;
  }
}
CONF
}

wait_port() {
  local host=$1 port=$2 i
  for i in $(seq 100); do
    bash -c "exec 3<>/dev/tcp/$host/$port" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "nginx did not come up at $host:$port" >&2
  return 1
}

# run_sides TAG ORIGIN1 ORIGIN2 SCRATCH SEQ FLOWS ROUNDS: every side's
# figures into SCRATCH/values.txt, then the result lines.
run_sides() {
  local tag=$1 o1=$2 o2=$3 dir=$4 seq=$5 flows=$6 rounds=$7
  local gap=${PHONE_FLOW_GAP_MS:-1000} status=0
  : >"$dir/values.txt"
  "$phone_bin" "$o1" "$o2" "$dir" "$seq" "$flows" "$gap" "$rounds" | tee -a "$dir/values.txt" || status=1
  for side in java okhttp; do
    "$phone_java" -Dbench.cpulib="$phone_cpu_lib" -Dbench.warm="${PHONE_WARM:-1000}" \
      -cp "$phone_classpath" PhoneBaseline "$side" "$o1" "$o2" "$dir" "$seq" "$flows" "$gap" \
      "$rounds" | tee -a "$dir/values.txt" || status=1
  done
  awk -v tag="$tag" -v seq="$seq" -v flows="$flows" -v rounds="$rounds" '
    $1 == "@value" { v[$2, $3] = $4 }
    function row(name, key, unit, scale, against, label, goal,    o, b, r) {
      o = v["ours", key]; b = v[against, key]
      if (o == "" || b == "" || b <= 0) { printf "@result http %s, %s | unavailable | unavailable | - | %s\n", tag, name, goal; return }
      printf "@result http %s, %s | %.3f %s | %.3f %s (%s) | %.2f | %s\n", tag, name, o / scale, unit, b / scale, unit, label, o / b, goal
    }
    END {
      row("sequential GET 1 KiB, p50 (" seq ")", "seq_p50_us", "ms", 1000, "okhttp", "OkHttp", "<= 1")
      row("sequential GET 1 KiB, p50 vs Java", "seq_p50_us", "ms", 1000, "java", "HttpURLConnection", "<= 1")
      row("sequential GET 1 KiB, p99", "seq_p99_us", "ms", 1000, "okhttp", "OkHttp", "<= 1")
      row("sequential GET 1 KiB, CPU per request", "seq_cpu_us", "us", 1, "java", "HttpURLConnection", "<= 1")
      row("sequential GET 1 KiB, CPU per request vs OkHttp", "seq_cpu_us", "us", 1, "okhttp", "OkHttp", "<= 1")
      row("ad-like flow, p50 (" flows ")", "flow_p50_ms", "ms", 1, "okhttp", "OkHttp", "<= 1")
      row("ad-like flow, p50 vs Java", "flow_p50_ms", "ms", 1, "java", "HttpURLConnection", "<= 1")
      row("ad-like flow, CPU", "flow_cpu_us", "us", 1, "okhttp", "OkHttp", "<= 1")
      row("20 parallel 1 MiB downloads, p50 (" rounds " rounds)", "par_p50_ms", "ms", 1, "okhttp", "OkHttp", "<= 1")
      row("20 parallel 1 MiB downloads, vs Java", "par_p50_ms", "ms", 1, "java", "HttpURLConnection", "<= 1")
      row("20 parallel 1 MiB downloads, CPU", "par_cpu_us", "ms", 1000, "okhttp", "OkHttp", "<= 1")
      printf "@result http %s, handshake CPU per connection (https) | unavailable (https not in this build) | unavailable | - | <= 1\n", tag
      printf "@result http %s, handshake CPU per resumed connection (https) | unavailable (https not in this build) | unavailable | - | <= 1\n", tag
    }' "$dir/values.txt"
  return $status
}

make_files() {
  local d=$1/docroot i
  mkdir -p "$d"
  chmod 755 "$1" "$d"
  head -c 1024 /dev/urandom >"$d/s1k.bin"
  head -c 1024 /dev/urandom >"$d/ad.xml"
  head -c $((100 * 1024)) /dev/urandom >"$d/m100k.bin"
  for i in $(seq 0 19); do head -c $((1024 * 1024)) /dev/urandom >"$d/d1m-$i.bin"; done
  chmod 644 "$d"/*
}

if [ "${1:-}" = "--inside-link" ]; then
  dir=$2
  # shellcheck source=/dev/null
  . "$build/bench/http/bench_http_phone.env"
  nginx_conf "$dir" "$NETLINK_SERVER_IP" "$NETLINK_SERVER_IP2" 80
  ip netns exec "$NETLINK_SERVER_NS" nginx -c "$dir/nginx.conf" -p "$dir/" &
  nginx_pid=$!
  trap 'kill $nginx_pid 2>/dev/null || true; wait $nginx_pid 2>/dev/null || true' EXIT
  ip netns exec "$NETLINK_CLIENT_NS" bash -c "$(declare -f wait_port); wait_port $NETLINK_SERVER_IP 80"
  # Over the link a request takes 100 ms or more: a shorter warm-up.
  export phone_bin phone_java phone_classpath phone_cpu_lib PHONE_FLOW_GAP_MS
  export PHONE_WARM=${PHONE_WARM_LINK:-40}
  ip netns exec "$NETLINK_CLIENT_NS" bash -c "$(declare -f run_sides); run_sides '50 ms link' \
    http://$NETLINK_SERVER_IP http://$NETLINK_SERVER_IP2 '$dir' ${PHONE_SEQ_LINK:-60} \
    ${PHONE_FLOWS_LINK:-12} ${PHONE_ROUNDS_LINK:-3}"
  exit $?
fi

modes=("$@")
[ ${#modes[@]} -gt 0 ] || modes=(loopback link)
"$root/scripts/setup.sh" bench
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target bench_http_phone -j"$(nproc)"
# shellcheck source=/dev/null
. "$build/bench/http/bench_http_phone.env"

tmp_base=${TMPDIR:-/tmp}
work=$(mktemp -d "$tmp_base/toviad-bench-phone.XXXXXX")
chmod 755 "$work"
nginx_pid=""
child=""
cleanup() {
  if [ -n "$child" ] && kill -0 "$child" 2>/dev/null; then kill -TERM "$child" 2>/dev/null || true; wait "$child" 2>/dev/null || true; fi
  if [ -n "$nginx_pid" ]; then kill "$nginx_pid" 2>/dev/null || true; wait "$nginx_pid" 2>/dev/null || true; fi
  case "$work" in "$tmp_base"/toviad-bench-phone.*) rm -rf -- "$work" ;; esac
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
rc=0
for m in "${modes[@]}"; do
  case $m in
    loopback)
      echo "== phone figures, loopback: nginx on 127.0.0.1 and 127.0.0.2"
      dir=$work/loopback
      make_files "$dir"
      port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
      nginx_conf "$dir" 127.0.0.1 127.0.0.2 "$port"
      nginx -c "$dir/nginx.conf" -p "$dir/" &
      nginx_pid=$!
      wait_port 127.0.0.1 "$port"
      run_sides loopback "http://127.0.0.1:$port" "http://127.0.0.2:$port" "$dir" "${PHONE_SEQ:-1000}" \
        "${PHONE_FLOWS:-30}" "${PHONE_ROUNDS:-5}" || rc=1
      kill "$nginx_pid" 2>/dev/null || true
      wait "$nginx_pid" 2>/dev/null || true
      nginx_pid=""
      ;;
    link)
      echo "== phone figures, 50 ms link (bench/netlink)"
      if [ "$(id -u)" -ne 0 ]; then
        echo "@result http 50 ms link, ad-like flow | unavailable (needs root) | unavailable | - | <= 1"
        continue
      fi
      dir=$work/link
      make_files "$dir"
      status=0
      "$root/bench/netlink/netlink.sh" run --delay 50 -- "$0" --inside-link "$dir" &
      child=$!
      wait "$child" || status=$?
      child=""
      [ "$status" -eq 0 ] || { echo "link run failed (exit $status)"; rc=1; }
      ;;
    *) echo "phone.sh: unknown mode $m" >&2; exit 2 ;;
  esac
done
exit "$rc"
