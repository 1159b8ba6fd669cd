#!/usr/bin/env bash
# A delayed link between two network namespaces, for benchmarks that need a
# phone's round trip rather than loopback's. This kernel has no netem, so
# the delay comes from Debian's vde2: the client namespace's tap device is
# plugged into a vde_switch (a hub), and a wirefilter carries frames between
# that switch and the server namespace's tap device, delaying each
# direction by the same amount.
#
#   client ns: tvlc<id> 10.214.X.1/29 --- vde_switch --- wirefilter -d MS --- tvls<id> 10.214.X.2, .3/29 :server ns
#
# The server namespace holds two addresses, so that a benchmark can reach a
# "second host" (another origin) over the same link. Nothing is routed out
# of either namespace: both have only their tap device and loopback.
#
#   netlink.sh run [--delay MS] [--jitter MS] -- COMMAND [ARG...]
#       makes the link, runs COMMAND (in the caller's namespace) with the
#       variables below, and removes everything when COMMAND ends, fails or
#       the script is interrupted; exits with COMMAND's status.
#   netlink.sh up STATE_DIR [--delay MS] [--jitter MS]
#       makes the link and leaves it there; STATE_DIR/env holds the
#       variables (source it). STATE_DIR must be an empty or new directory.
#   netlink.sh down STATE_DIR
#       removes what "up" made with that STATE_DIR (idempotent).
#   netlink.sh check [--delay MS]
#       makes a link, prints the measured round trip, removes it.
#
# Variables given to COMMAND (and written to STATE_DIR/env):
#   NETLINK_CLIENT_NS, NETLINK_SERVER_NS   the namespaces (ip netns exec NAME ...)
#   NETLINK_CLIENT_IP                      the client's address
#   NETLINK_SERVER_IP, NETLINK_SERVER_IP2  the server's two addresses
#   NETLINK_DELAY_MS                       the delay of each direction
#   NETLINK_RTT_MS                         round trip measured by ping (median of 5)
#
# Needs root (ip netns, tap devices). vde2 and ping are installed with
# apt-get when missing. Default delay: 50 ms each way, no jitter.
set -euo pipefail

usage() {
  sed -n '2,/^set -euo/p' "$0" | sed -n 's/^# \{0,1\}//p' >&2
  exit 2
}

need_tools() {
  if [ "$(id -u)" -ne 0 ]; then
    echo "netlink.sh: needs root (network namespaces, tap devices)" >&2
    exit 1
  fi
  command -v ip >/dev/null || { echo "netlink.sh: ip (iproute2) missing" >&2; exit 1; }
  local missing=()
  command -v vde_switch >/dev/null && command -v wirefilter >/dev/null || missing+=(vde2)
  command -v ping >/dev/null || missing+=(iputils-ping)
  if [ ${#missing[@]} -gt 0 ]; then
    echo "netlink.sh: installing ${missing[*]}" >&2
    DEBIAN_FRONTEND=noninteractive apt-get install -y "${missing[@]}" >/dev/null 2>&1 ||
      { apt-get update >/dev/null 2>&1 && DEBIAN_FRONTEND=noninteractive apt-get install -y "${missing[@]}" >/dev/null; } ||
      { echo "netlink.sh: cannot install ${missing[*]}" >&2; exit 1; }
  fi
  [ -e /dev/net/tun ] || { echo "netlink.sh: /dev/net/tun missing" >&2; exit 1; }
}

delay=50
jitter=0
parse_opts() {
  while [ $# -gt 0 ]; do
    case $1 in
      --delay) delay=$2; shift 2 ;;
      --jitter) jitter=$2; shift 2 ;;
      --) shift; rest=("$@"); return ;;
      *) rest=("$@"); return ;;
    esac
  done
  rest=()
}

# Removes everything that "up" recorded in $1/env; safe to call twice and on
# a half-made link.
link_down() {
  local dir=$1 pid
  [ -f "$dir/env" ] || [ -f "$dir/partial" ] || return 0
  # shellcheck source=/dev/null
  . "$dir/partial"
  # wirefilter first (it is fed by a sleep in its own session), then the switch.
  for pid in $(cat "$dir/wirefilter.pid" 2>/dev/null) $(cat "$dir/switch.pid" 2>/dev/null); do
    kill -TERM -- "-$pid" 2>/dev/null || kill -TERM "$pid" 2>/dev/null || true
  done
  sleep 0.2
  for pid in $(cat "$dir/wirefilter.pid" 2>/dev/null) $(cat "$dir/switch.pid" 2>/dev/null); do
    kill -KILL -- "-$pid" 2>/dev/null || kill -KILL "$pid" 2>/dev/null || true
  done
  # Deleting a namespace deletes its tap device with it.
  [ -n "${NETLINK_CLIENT_NS:-}" ] && ip netns del "$NETLINK_CLIENT_NS" 2>/dev/null || true
  [ -n "${NETLINK_SERVER_NS:-}" ] && ip netns del "$NETLINK_SERVER_NS" 2>/dev/null || true
  rm -rf -- "$dir/switch.sock" "$dir/env" "$dir/partial" "$dir/wirefilter.pid" \
    "$dir/switch.pid" "$dir"/*.log
  unset NETLINK_CLIENT_NS NETLINK_SERVER_NS
}

# Makes the link; its names come from $2 (a number unique on this machine).
link_up() {
  local dir=$1 id=$2
  mkdir -p "$dir"
  local cns=tvl-c$id sns=tvl-s$id ctap=tvlc$id stap=tvls$id
  # A /29 of our own per link: 10.214.<id's low bits>.<8 * k>.
  local third=$(((id >> 5) & 255)) base=$(((id & 31) * 8))
  local cip=10.214.$third.$((base + 1)) sip=10.214.$third.$((base + 2)) sip2=10.214.$third.$((base + 3))
  cat >"$dir/partial" <<EOF
NETLINK_CLIENT_NS=$cns
NETLINK_SERVER_NS=$sns
EOF
  ip netns add "$cns"
  ip netns add "$sns"
  ip -n "$cns" link set lo up
  ip -n "$sns" link set lo up
  # The switch makes the client's tap inside the client namespace; the
  # wirefilter makes the server's inside the server namespace. They meet
  # at the switch's control socket, a path in $dir.
  ip netns exec "$cns" setsid vde_switch --daemon --hub --tap "$ctap" --sock "$dir/switch.sock" \
    --pidfile "$dir/switch.pid" </dev/null >"$dir/switch.log" 2>&1
  local i
  for i in $(seq 50); do [ -S "$dir/switch.sock/ctl" ] && break; sleep 0.1; done
  [ -S "$dir/switch.sock/ctl" ] || { echo "netlink.sh: vde_switch did not start" >&2; return 1; }
  local delay_arg=$delay
  [ "$jitter" != 0 ] && delay_arg=$delay+$jitter
  # wirefilter wants a standard input that stays open; not through dpipe,
  # which damages packets.
  ip netns exec "$sns" setsid -f sh -c 'echo $$ >"$1/wirefilter.pid"; exec sleep infinity | wirefilter -v "$1/switch.sock:tap://$2" -d "$3"' \
    sh "$dir" "$stap" "$delay_arg" </dev/null >"$dir/wirefilter.log" 2>&1
  for i in $(seq 50); do ip -n "$sns" link show "$stap" >/dev/null 2>&1 && break; sleep 0.1; done
  ip -n "$sns" link show "$stap" >/dev/null 2>&1 || { echo "netlink.sh: wirefilter did not make $stap" >&2; return 1; }
  for i in $(seq 50); do ip -n "$cns" link show "$ctap" >/dev/null 2>&1 && break; sleep 0.1; done
  ip -n "$cns" addr add "$cip/29" dev "$ctap"
  ip -n "$cns" link set "$ctap" up
  ip -n "$sns" addr add "$sip/29" dev "$stap"
  ip -n "$sns" addr add "$sip2/29" dev "$stap"
  ip -n "$sns" link set "$stap" up
  # Neighbours fixed, so that no ARP exchange adds a round trip to a
  # benchmark's first packet.
  local cmac smac
  cmac=$(ip -n "$cns" -o link show "$ctap" | sed -n 's/.*link\/ether \([0-9a-f:]*\).*/\1/p')
  smac=$(ip -n "$sns" -o link show "$stap" | sed -n 's/.*link\/ether \([0-9a-f:]*\).*/\1/p')
  ip -n "$cns" neigh replace "$sip" lladdr "$smac" dev "$ctap" nud permanent
  ip -n "$cns" neigh replace "$sip2" lladdr "$smac" dev "$ctap" nud permanent
  ip -n "$sns" neigh replace "$cip" lladdr "$cmac" dev "$stap" nud permanent
  # The link is up when a ping crosses it; then the round trip of five.
  local ok=0
  for i in $(seq 30); do
    if ip netns exec "$cns" ping -c1 -W1 -q "$sip" >/dev/null 2>&1; then ok=1; break; fi
  done
  [ "$ok" = 1 ] || { echo "netlink.sh: no packet crosses the link" >&2; return 1; }
  local rtt
  rtt=$(ip netns exec "$cns" ping -c5 -i0.2 -n "$sip" 2>/dev/null |
    sed -n 's/.*time=\([0-9.]*\) ms.*/\1/p' | sort -n | sed -n 3p)
  cat >"$dir/env" <<EOF
export NETLINK_CLIENT_NS=$cns
export NETLINK_SERVER_NS=$sns
export NETLINK_CLIENT_IP=$cip
export NETLINK_SERVER_IP=$sip
export NETLINK_SERVER_IP2=$sip2
export NETLINK_DELAY_MS=$delay
export NETLINK_RTT_MS=${rtt:-unknown}
EOF
}

# A number for names that no other link on this machine uses now.
fresh_id() {
  local id=$(($$ % 8000))
  while ip netns list 2>/dev/null | grep -q "^tvl-[cs]$id\b"; do id=$(((id + 1) % 8000)); done
  echo "$id"
}

cmd=${1:-}
[ -n "$cmd" ] || usage
shift
case $cmd in
  run | check)
    parse_opts "$@"
    if [ "$cmd" = run ] && [ ${#rest[@]} -eq 0 ]; then usage; fi
    need_tools
    state=$(mktemp -d "${TMPDIR:-/tmp}/toviad-netlink.XXXXXX")
    child=""
    cleanup() {
      # A command still running (the script was interrupted) is ended first.
      if [ -n "$child" ] && kill -0 "$child" 2>/dev/null; then
        kill -TERM "$child" 2>/dev/null || true
        wait "$child" 2>/dev/null || true
      fi
      link_down "$state"
      case "$state" in "${TMPDIR:-/tmp}"/toviad-netlink.*) rm -rf -- "$state" ;; esac
    }
    trap cleanup EXIT
    trap 'exit 130' INT
    trap 'exit 143' TERM
    link_up "$state" "$(fresh_id)"
    # shellcheck source=/dev/null
    . "$state/env"
    echo "netlink: $NETLINK_CLIENT_NS $NETLINK_CLIENT_IP <-> $NETLINK_SERVER_NS $NETLINK_SERVER_IP, $NETLINK_SERVER_IP2; delay $NETLINK_DELAY_MS ms each way, ping round trip $NETLINK_RTT_MS ms" >&2
    if [ "$cmd" = check ]; then exit 0; fi
    status=0
    # In the background and waited for, so that a signal is acted on at once.
    "${rest[@]}" &
    child=$!
    wait "$child" || status=$?
    exit "$status"
    ;;
  up)
    [ $# -ge 1 ] || usage
    dir=$1
    shift
    parse_opts "$@"
    need_tools
    if [ -e "$dir" ] && [ -n "$(ls -A "$dir" 2>/dev/null)" ]; then
      echo "netlink.sh: $dir is not empty" >&2
      exit 1
    fi
    link_up "$dir" "$(fresh_id)" || { link_down "$dir"; exit 1; }
    cat "$dir/env"
    ;;
  down)
    [ $# -eq 1 ] || usage
    link_down "$1"
    ;;
  *) usage ;;
esac
