#!/usr/bin/env bash
# Installs the Debian packages that a command of this project needs, and
# only those that are missing. Each need is checked by the tool or file it
# brings, so a machine that has everything (however it got there) runs no
# apt-get, and one without apt-get works as long as nothing is missing.
#
#   scripts/setup.sh [group...]
#     build     the library and the Java half (the demo needs no more)
#     demo      the same as build
#     test      build, plus everything the host tests, benchmarks and fuzz
#               targets use (the default when no group is named)
#     cross     the ARM cross builds (scripts/cross.sh): Debian's cross
#               compilers, qemu-user and the GoogleTest sources
#     package   the Android archive (scripts/package.sh): build plus the
#               cross compilers
#     bench     test, plus what the benchmarks compare against or run on:
#               OkHttp, vde2 (the delayed link), ping, ip
set -euo pipefail
[ $# -gt 0 ] || set -- test

missing=()
need() {  # need <package> <check command...>: the package when the check fails
  local package=$1; shift
  if ! "$@" >/dev/null 2>&1; then
    case " ${missing[*]:-} " in *" $package "*) ;; *) missing+=("$package") ;; esac
  fi
}
has() { command -v "$1"; }
exists() { compgen -G "$1"; }  # a file matching the pattern

build_needs() {
  need cmake has cmake
  need ninja-build has ninja
  need g++ has g++
  need openjdk-17-jdk-headless has javac
}

test_needs() {
  build_needs
  need libgtest-dev exists /usr/include/gtest/gtest.h
  need junit5 exists /usr/share/java/junit-platform-console-standalone.jar
  need clang has clang
  need libclang-rt-14-dev exists "/usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-*.a"
  need nginx-light exists /usr/sbin/nginx
  need python3 has python3
  need binutils has readelf
  need curl has curl
  need wrk has wrk
  need openssl has openssl
}

for group in "$@"; do
  case "$group" in
    build|demo) build_needs ;;
    test) test_needs ;;
    cross)
      build_needs
      need g++-aarch64-linux-gnu has aarch64-linux-gnu-g++
      need g++-arm-linux-gnueabihf has arm-linux-gnueabihf-g++
      need qemu-user has qemu-aarch64
      need googletest exists /usr/src/googletest/CMakeLists.txt
      ;;
    package)
      build_needs
      need g++-aarch64-linux-gnu has aarch64-linux-gnu-g++
      need g++-arm-linux-gnueabihf has arm-linux-gnueabihf-g++
      need python3 has python3
      need binutils has readelf
      ;;
    bench)
      test_needs
      need libokhttp-java exists /usr/share/java/okhttp.jar
      need vde2 has vde_switch
      need iputils-ping has ping
      need iproute2 has ip
      ;;
    *) echo "setup.sh: unknown group $group" >&2; exit 2 ;;
  esac
done
[ ${#missing[@]} -gt 0 ] || exit 0

if ! command -v apt-get >/dev/null; then
  echo "setup.sh: missing, and no apt-get to install them: ${missing[*]}" >&2
  echo "setup.sh: install these Debian packages (or the tools they bring) and run again" >&2
  exit 1
fi
echo "Installing: ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
"${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
"${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
