#!/usr/bin/env bash
# Builds the library, the reference Java half and the engine benchmark, then
# runs it twice: against nginx on loopback, and against nginx across a link
# with 50 ms of delay each way (bench/netlink: two network namespaces joined
# by vde2; needs root, else its figures are left out and said so). Each run
# is one JVM with three sides doing the same work: the library, a client of
# HttpURLConnection (keep-alive on) and one of OkHttp; see EngineBench.java.
# Prints its tables and the figures as "@result" lines (bench/README.md).
# Figures are printed, never asserted; the exit status is non-zero only when
# a delivery was missing or wrong, or the benchmark could not run.
#
#   bench/engine/run.sh [loopback] [link]     (default: both)
#
# Build directory: $TOVIAD_BUILD_DIR, default build-bench-engine. Scratch
# (cache roots, nginx's files) under a fresh directory of $TMPDIR (default
# /tmp), removed at the end. $BENCH_JAVA_OPTS goes to the JVM, e.g.
# "-Dbench.n=30 -Dbench.nLinked=12 -Dbench.gapMs=400 -Dbench.warm=20".
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${TOVIAD_BUILD_DIR:-$root/build-bench-engine}

modes=("$@")
[ ${#modes[@]} -gt 0 ] || modes=(loopback link)

# The linked run re-enters this script inside the link (see below).
if [ "${1:-}" = "--inside-link" ]; then
  shift
  work=$1
  # shellcheck source=/dev/null
  . "$build/bench/engine/bench_engine.env"
  nginx_pid=""
  stop_inner() { if [ -n "$nginx_pid" ]; then kill "$nginx_pid" 2>/dev/null || true; wait "$nginx_pid" 2>/dev/null || true; fi; }
  trap stop_inner EXIT
  . "$work/functions.sh"
  make_nginx_conf "$work/link" "$NETLINK_SERVER_IP" "$NETLINK_SERVER_IP2" 80
  ip netns exec "$NETLINK_SERVER_NS" nginx -c "$work/link/nginx.conf" -p "$work/link/" &
  nginx_pid=$!
  wait_port "$NETLINK_CLIENT_NS" "$NETLINK_SERVER_IP" 80
  ip netns exec "$NETLINK_CLIENT_NS" env TOVIAD_CACHE_ROOT="$work/link/cache" \
    "$bench_java" ${BENCH_JAVA_OPTS:-} -Xms256m -Xmx256m -Dtoviad.lib="$bench_lib" \
    -Dbench.cpulib="$bench_cpu_lib" -cp "$bench_classpath" EngineBench link \
    "$work/link/docroot" "$work/link/access.log" "$NETLINK_SERVER_IP" "$NETLINK_SERVER_IP2" 80
  exit $?
fi

"$root/scripts/setup.sh" bench
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target bench_engine -j"$(nproc)"
# shellcheck source=/dev/null
. "$build/bench/engine/bench_engine.env"

tmp_base=${TMPDIR:-/tmp}
work=$(mktemp -d "$tmp_base/toviad-bench-engine.XXXXXX")
# nginx's workers run as nobody: they must read the documents.
chmod 755 "$work"
nginx_pid=""
child=""
cleanup() {
  if [ -n "$child" ] && kill -0 "$child" 2>/dev/null; then kill -TERM "$child" 2>/dev/null || true; wait "$child" 2>/dev/null || true; fi
  if [ -n "$nginx_pid" ]; then kill "$nginx_pid" 2>/dev/null || true; wait "$nginx_pid" 2>/dev/null || true; fi
  case "$work" in "$tmp_base"/toviad-bench-engine.*) rm -rf -- "$work" ;; esac
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

cat >"$work/functions.sh" <<'FUNCS'
# make_nginx_conf DIR HOST HOST2 PORT: nginx's files under DIR (docroot/,
# access.log with "$bytes_sent $request_uri $msec $request_time" per
# answer, cache/ for the
# library's cache root). Ad answers are /ad?...&adlcode=X -> docroot/ads/X.xml.
make_nginx_conf() {
  local dir=$1 host=$2 host2=$3 port=$4
  mkdir -p "$dir/docroot" "$dir/cache" "$dir/tmp"
  chmod 755 "$dir" "$dir/docroot"
  cat >"$dir/nginx.conf" <<CONF
daemon off;
master_process on;
worker_processes 2;
pid $dir/nginx.pid;
error_log $dir/error.log warn;
events { worker_connections 1024; }
http {
  log_format bench '\$bytes_sent \$request_uri \$msec \$request_time';
  access_log $dir/access.log bench;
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
    location = /ad { default_type text/xml; try_files /ads/\$arg_adlcode.xml =404; }
    location /media/ { default_type application/octet-stream; }
  }
}
CONF
}
# wait_port NS HOST PORT: until something listens there (NS "" = here).
wait_port() {
  local ns=$1 host=$2 port=$3 i
  for i in $(seq 100); do
    if [ -n "$ns" ]; then
      ip netns exec "$ns" bash -c "exec 3<>/dev/tcp/$host/$port" 2>/dev/null && return 0
    else
      bash -c "exec 3<>/dev/tcp/$host/$port" 2>/dev/null && return 0
    fi
    sleep 0.1
  done
  echo "nginx did not come up at $host:$port" >&2
  return 1
}
FUNCS
# shellcheck source=/dev/null
. "$work/functions.sh"

echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg); scratch $work ($(df -PT "$work" | awk 'NR==2 {print $2}'))"
rc=0
for m in "${modes[@]}"; do
  case $m in
    loopback)
      echo "== loopback: nginx on 127.0.0.1 (ads) and 127.0.0.2 (media)"
      port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
      make_nginx_conf "$work/loopback" 127.0.0.1 127.0.0.2 "$port"
      nginx -c "$work/loopback/nginx.conf" -p "$work/loopback/" &
      nginx_pid=$!
      wait_port "" 127.0.0.1 "$port"
      status=0
      TOVIAD_CACHE_ROOT="$work/loopback/cache" "$bench_java" ${BENCH_JAVA_OPTS:-} -Xms256m -Xmx256m \
        -Dtoviad.lib="$bench_lib" -Dbench.cpulib="$bench_cpu_lib" -cp "$bench_classpath" EngineBench \
        loopback "$work/loopback/docroot" "$work/loopback/access.log" 127.0.0.1 127.0.0.2 "$port" &
      child=$!
      wait "$child" || status=$?
      child=""
      kill "$nginx_pid" 2>/dev/null || true
      wait "$nginx_pid" 2>/dev/null || true
      nginx_pid=""
      [ "$status" -eq 0 ] || { echo "loopback run failed (exit $status)"; rc=1; }
      ;;
    link)
      echo "== 50 ms link: nginx in a network namespace behind vde_switch + wirefilter (50 ms each way)"
      if [ "$(id -u)" -ne 0 ]; then
        echo "link run unavailable: needs root (network namespaces)"
        continue
      fi
      status=0
      "$root/bench/netlink/netlink.sh" run --delay 50 -- "$0" --inside-link "$work" &
      child=$!
      wait "$child" || status=$?
      child=""
      [ "$status" -eq 0 ] || { echo "link run failed (exit $status)"; rc=1; }
      ;;
    *) echo "run.sh: unknown mode $m" >&2; exit 2 ;;
  esac
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
exit "$rc"
