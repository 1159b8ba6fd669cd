#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, when missing.
#   scripts/setup.sh          the host build, its tests, benchmarks and fuzzing
#   scripts/setup.sh cross    also the ARM cross builds (scripts/cross.sh):
#                             Debian's cross compilers, qemu-user and the
#                             GoogleTest sources
#   scripts/setup.sh bench    also what the benchmarks compare against or run
#                             on: OkHttp, vde2 (the delayed link), ping
set -euo pipefail

packages=(
  cmake ninja-build g++ make pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  openjdk-17-jdk-headless junit5
  clang libclang-rt-14-dev
  nginx-light curl wrk openssl
  python3 binutils
)
for group in "$@"; do
  case "$group" in
    cross) packages+=(g++-aarch64-linux-gnu g++-arm-linux-gnueabihf qemu-user googletest) ;;
    bench) packages+=(libokhttp-java vde2 iputils-ping iproute2) ;;
    *) echo "setup.sh: unknown group $group" >&2; exit 2 ;;
  esac
done
missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
