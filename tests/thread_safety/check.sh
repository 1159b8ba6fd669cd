#!/usr/bin/env bash
# Compiles the library's sources with clang and -Wthread-safety
# -Wthread-safety-beta, every finding of the analysis an error.
#
# usage: check.sh <source dir> <build dir> <folder with jni.h> [<more JNI folders>...]
set -euo pipefail
src=$1 build=$2 jni=$3
command -v clang++ >/dev/null || { echo "thread-safety: clang++ missing (scripts/setup.sh installs it)"; exit 1; }
flags="-Wthread-safety -Wthread-safety-beta -Werror=thread-safety -Werror=thread-safety-beta"
CC=clang CXX=clang++ cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTOVIAD_BUILD_TESTS=OFF -DTOVIAD_BUILD_JAVA=OFF -DTOVIAD_BUILD_BENCH=OFF \
  -DTOVIAD_JNI_INCLUDE_DIR="$jni" "-DCMAKE_CXX_FLAGS=$flags" >"$build.configure.log" 2>&1 \
  || { cat "$build.configure.log"; exit 1; }
# The objects of the shipped library (compiled, not linked).
cmake --build "$build" --target toviad_obj
echo "thread-safety: the analysis found nothing"
