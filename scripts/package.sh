#!/usr/bin/env bash
# Lays out the Android archive (.aar) of the library and checks it:
#   jni/<abi>/libtoviad-jni.so   arm64-v8a, armeabi-v7a, x86_64: built with
#                                the NDK named by ANDROID_NDK; without one,
#                                the Android-like builds of tests/toolchains
#                                (android-mimic toolchain, each checked
#                                there), good for the layout, not devices
#   classes.jar                  the reference Java half (javac --release 8)
#   AndroidManifest.xml          package com.tovi.ad, minSdkVersion 24
#   proguard.txt                 the keep rules (java/consumer-rules.pro)
#   R.txt                        empty: the archive has no resources
# then checks the layout with tests/packaging/aar_layout_check.sh.
#
# usage: scripts/package.sh [--out FILE.aar]   (default
#        <build dir>/package/toviad-<version>.aar)
# Environment: TOVIAD_BUILD_DIR (default build), the host build whose Java
# half is packed; the ABI builds go to <build dir>/package/android-<abi>.
# TOVIAD_PACKAGE_JAR names a jar of the Java half that is already built (the
# host build is then left alone), TOVIAD_PACKAGE_WORK another work folder.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TOVIAD_BUILD_DIR:-$root/build}
out=
while [ $# -gt 0 ]; do
  case "$1" in
    --out) out=$2; shift 2 ;;
    *) echo "usage: $0 [--out FILE.aar]" >&2; exit 2 ;;
  esac
done

"$root/scripts/setup.sh" package
version=$(sed -n 's/^#define AD_SETTING_VERSION "\(.*\)"$/\1/p' "$root/src/ad_settings.h")
work=${TOVIAD_PACKAGE_WORK:-$build/package}
out=${out:-$work/toviad-$version.aar}
mkdir -p "$work"

# The Java half, from the host build.
jar=${TOVIAD_PACKAGE_JAR:-}
if [ -z "$jar" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$work/configure.log" 2>&1 \
    || { cat "$work/configure.log"; exit 1; }
  cmake --build "$build" --target toviad_java >"$work/java.log" 2>&1 \
    || { cat "$work/java.log"; exit 1; }
  jar=$build/java/toviad.jar
fi

layout=$work/aar
rm -rf "$layout"
mkdir -p "$layout"
ndk_toolchain=${ANDROID_NDK:+$ANDROID_NDK/build/cmake/android.toolchain.cmake}
if [ -n "$ndk_toolchain" ] && [ ! -f "$ndk_toolchain" ]; then
  echo "package: no $ndk_toolchain (ANDROID_NDK names no NDK)" >&2
  exit 1
fi
if [ -z "$ndk_toolchain" ]; then
  echo "package: no NDK (ANDROID_NDK): the libraries are the Android-like test builds," \
       "linked against this machine's C library, for the layout only; not for devices" >&2
fi
for abi in arm64-v8a armeabi-v7a x86_64; do
  if [ -n "$ndk_toolchain" ]; then
    # The NDK's own toolchain, as an app's Gradle build drives it.
    so=$work/ndk-$abi/lib/libtoviad-jni.so
    { cmake -S "$root" -B "$work/ndk-$abi" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$ndk_toolchain" -DANDROID_ABI="$abi" \
        -DANDROID_PLATFORM=android-24 -DANDROID_STL=c++_static \
      && cmake --build "$work/ndk-$abi" --target toviad-jni; } >"$work/android-$abi.log" 2>&1 \
      || { cat "$work/android-$abi.log"; echo "package: the $abi build failed" >&2; exit 1; }
  else
    so=$work/android-$abi/build/lib/libtoviad-jni.so
    "$root/tests/toolchains/android_build_check.sh" "$root" "$work/android-$abi" "$abi" \
      >"$work/android-$abi.log" 2>&1 \
      || { cat "$work/android-$abi.log"; echo "package: the $abi build failed" >&2; exit 1; }
  fi
  mkdir -p "$layout/jni/$abi"
  cp "$so" "$layout/jni/$abi/"
done
cp "$jar" "$layout/classes.jar"
cp "$root/java/consumer-rules.pro" "$layout/proguard.txt"
: >"$layout/R.txt"
cat >"$layout/AndroidManifest.xml" <<XML
<?xml version="1.0" encoding="utf-8"?>
<manifest xmlns:android="http://schemas.android.com/apk/res/android"
    package="com.tovi.ad"
    android:versionName="$version">
  <uses-sdk android:minSdkVersion="24" />
</manifest>
XML

rm -f "$out"
mkdir -p "$(dirname "$out")"
(cd "$layout" && python3 -c '
import os, sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    for top, dirs, files in os.walk("."):
        dirs.sort()
        for f in sorted(files):
            p = os.path.join(top, f)[2:]
            z.write(p, p)
' "$(cd "$(dirname "$out")" && pwd)/$(basename "$out")")
"$root/tests/packaging/aar_layout_check.sh" "$out" "$root/java/consumer-rules.pro"
echo "package: $out"
