#!/usr/bin/env bash
# scripts/setup.sh with a PATH that has the tools of this machine that it
# looks for but no apt-get (and, per row, one tool less): with nothing missing it succeeds
# without apt-get; with a tool missing it names that tool's package, fails,
# and still calls no apt-get.
#
#   setup_check.sh <source dir> <work dir>
# Exit 77 (skipped) when this machine itself lacks something a group needs.
set -euo pipefail
src=$1 work=$2
"$src/scripts/setup.sh" test cross package >/dev/null 2>&1 </dev/null \
  || { echo "SKIP: this machine lacks something the groups need"; exit 77; }

# A bin folder with the tools that setup.sh looks for (and nothing else:
# no apt-get), but the ones named.
tools="cmake ninja g++ javac clang python3 readelf curl wrk openssl aarch64-linux-gnu-g++
       arm-linux-gnueabihf-g++ qemu-aarch64"
make_path() {  # make_path <dir> <left-out tool>...
  local dir=$1; shift
  rm -rf "$dir" && mkdir -p "$dir"
  for name in $tools; do
    case " $* " in *" $name "*) continue ;; esac
    ln -s "$(command -v "$name")" "$dir/$name"
  done
}
fail=0
row() {  # row <label> <want rc> <want text or ""> <group> <left-out tool>...
  local label=$1 want_rc=$2 want_text=$3 group=$4; shift 4
  local dir=$work/bin-${label// /-} out rc=0
  make_path "$dir" "$@"
  out=$(env -i "PATH=$dir" HOME=/tmp "$(command -v bash)" "$src/scripts/setup.sh" $group 2>&1) || rc=$?
  if [ "$rc" != "$want_rc" ] || { [ -n "$want_text" ] && ! grep -qF "$want_text" <<<"$out"; } \
     || grep -q "Installing" <<<"$out"; then
    echo "FAIL: $label: exit $rc (want $want_rc), output: $out"
    fail=1
  else
    echo "ok: $label"
  fi
}
row "everything there" 0 "" "test cross package"
row "wrk missing" 1 "missing, and no apt-get to install them: wrk" test wrk
row "a cross compiler missing" 1 "g++-arm-linux-gnueabihf" package arm-linux-gnueabihf-g++
row "the demo needs no wrk" 0 "" demo wrk
exit $fail
