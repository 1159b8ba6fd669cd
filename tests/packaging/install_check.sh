#!/usr/bin/env bash
# Installs the build into a fresh prefix and builds a small C program
# against it with find_package(toviad): the headers, the library and the
# package work from the installed tree alone, and the program prints the
# library's version.
#
#   install_check.sh <source dir> <build dir> <work dir>
set -euo pipefail
src=$1 build=$2 work=$3
rm -rf "$work"
mkdir -p "$work"
cmake --install "$build" --prefix "$work/prefix" >"$work/install.log"
fail=0
for f in include/toviad/ad_util.h include/toviad/ad_api.h lib/libtoviad-jni.so \
         lib/cmake/toviad/toviadConfig.cmake lib/cmake/toviad/toviadConfigVersion.cmake \
         share/doc/toviad/LICENSE share/doc/toviad/NOTICE share/doc/toviad/CHANGELOG.md; do
  [ -f "$work/prefix/$f" ] || { echo "FAIL: $f not installed"; fail=1; }
done
version=$(sed -n 's/^#define AD_SETTING_VERSION "\(.*\)"$/\1/p' "$src/src/ad_settings.h")
cmake -S "$src/tests/packaging/consumer" -B "$work/consumer" -G Ninja \
  -DCMAKE_PREFIX_PATH="$work/prefix" -DTOVIAD_WANT_VERSION="$version" >"$work/consumer.log" 2>&1 \
  || { cat "$work/consumer.log"; echo "FAIL: find_package(toviad $version)"; exit 1; }
cmake --build "$work/consumer" >>"$work/consumer.log" 2>&1 \
  || { cat "$work/consumer.log"; echo "FAIL: building against the installed tree"; exit 1; }
got=$("$work/consumer/print_version")
[ "$got" = "$version" ] || { echo "FAIL: the installed library says \"$got\", not $version"; fail=1; }
# The program found the installed library, not the build tree's.
grep -q "$work/prefix/lib" <(readelf -d "$work/consumer/print_version") \
  || { echo "FAIL: the program is not linked against the installed library"; fail=1; }
[ $fail -eq 0 ] && echo "ok: installed $version and built against it"
exit $fail
