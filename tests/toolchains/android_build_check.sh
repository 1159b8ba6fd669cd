#!/usr/bin/env bash
# Builds the project as an app's Android build would (ANDROID set, the
# library alone, a sysroot that holds jni.h and liblog, every search
# confined to it) with cmake/toolchains/android-mimic.cmake, with no JDK on
# the PATH and no JAVA_HOME, and checks what comes out: the shared library
# for the ABI's machine, exporting the JNI entry points, needing liblog and
# no shared C++ runtime, writing its log through __android_log_write; and
# nothing from a desktop JDK in the build, no Mbed TLS name exported. Prints
# the stripped library's size (also written to <work dir>/stripped-size).
#
#   android_build_check.sh <source dir> <work dir> <ANDROID_ABI>
# Exit 77 (skipped) when the ABI's compiler is not installed.
set -euo pipefail
src=$1 work=$2 abi=$3
here=$(cd "$(dirname "$0")" && pwd)

case "$abi" in
  x86_64) prefix="" machine="X86-64" ;;
  arm64-v8a) prefix=aarch64-linux-gnu- machine="AArch64" ;;
  armeabi-v7a) prefix=arm-linux-gnueabihf- machine="ARM" ;;
  *) echo "unknown ABI $abi" >&2; exit 2 ;;
esac
if ! command -v "${prefix}g++" >/dev/null; then
  echo "SKIP: ${prefix}g++ is not installed"
  exit 77
fi

# The JNI headers of the build host's JDK, copied into the stand-in sysroot.
jdk=${JAVA_HOME:-}
if [ -z "$jdk" ] || [ ! -f "$jdk/include/jni.h" ]; then
  jdk=$(dirname "$(dirname "$(readlink -f "$(command -v javac)")")")
fi
[ -f "$jdk/include/jni.h" ] || { echo "no JDK to take jni.h from" >&2; exit 1; }

rm -rf "$work"
sysroot=$work/sysroot
mkdir -p "$sysroot/usr/include/android" "$sysroot/usr/lib" "$work/bin"
if [ -z "$prefix" ]; then
  # The host compiler finds its C library and C++ headers through the
  # sysroot too: link the host's folders in, entry by entry.
  for d in include lib lib64; do
    [ -d "/usr/$d" ] || continue
    mkdir -p "$sysroot/usr/$d"
    for e in /usr/$d/*; do
      [ -e "$sysroot/usr/$d/$(basename "$e")" ] || ln -s "$e" "$sysroot/usr/$d/"
    done
  done
  ln -s usr/lib "$sysroot/lib"
  [ -d /usr/lib64 ] && ln -s usr/lib64 "$sysroot/lib64"
fi
cp "$jdk/include/jni.h" "$jdk"/include/linux/jni_md.h "$sysroot/usr/include/"
cp "$here/android_sysroot/android/log.h" "$sysroot/usr/include/android/"
"${prefix}gcc" -shared -fPIC -I"$sysroot/usr/include" -o "$sysroot/usr/lib/liblog.so" \
  "$here/android_sysroot/liblog_stub.c"

# A PATH with every host tool but the JDK's.
for tool in /usr/bin/*; do
  name=$(basename "$tool")
  case "$(readlink -f "$tool")" in /usr/lib/jvm/*) continue ;; esac
  case "$name" in java*|jar|jshell|jlink|jdeps|keytool|jcmd|jdb) continue ;; esac
  ln -s "$tool" "$work/bin/$name"
done
cmake=$(command -v cmake)
restricted=(env -i "PATH=$work/bin" "HOME=${HOME:-/tmp}" "TOVIAD_ANDROID_SYSROOT=$sysroot")
"${restricted[@]}" sh -c 'command -v java javac' && { echo "a JDK is still on the PATH" >&2; exit 1; }

build=$work/build
"${restricted[@]}" "$cmake" -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE="$src/cmake/toolchains/android-mimic.cmake" \
  -DANDROID_ABI="$abi" -DANDROID_STL=c++_static >"$work/configure.log" 2>&1 \
  || { cat "$work/configure.log"; echo "FAIL: configure"; exit 1; }
"${restricted[@]}" "$cmake" --build "$build" -j4 >"$work/build.log" 2>&1 \
  || { tail -n 40 "$work/build.log"; echo "FAIL: build"; exit 1; }

fail=0
check() {  # check <what> <command...>: the command must succeed
  local what=$1; shift
  if "$@"; then echo "ok: $what"; else echo "FAIL: $what"; fail=1; fi
}
lib=$build/lib/libtoviad-jni.so
check "libtoviad-jni.so built" test -f "$lib"
[ -f "$lib" ] || exit 1
dynsyms=$(readelf --dyn-syms -W "$lib")
needed=$(readelf -d -W "$lib" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | tr '\n' ' ')
exports() { awk -v n="$1" '$4 == "FUNC" && $5 == "GLOBAL" && $7 != "UND" && $8 == n' <<<"$dynsyms" | grep -q .; }
check "machine $machine" grep -q "Machine:.*$machine" <(readelf -h "$lib")
for name in JNI_OnLoad JNI_OnUnload ad_log_set_level; do
  check "exports $name" exports "$name"
done
check "logs through __android_log_write" \
  grep -Eq 'UND __android_log_write$' <(awk '{print $7, $8}' <<<"$dynsyms")
check "needs liblog.so (needs: $needed)" grep -qw liblog.so <<<"$needed"
check "no shared C++ runtime" bash -c "! grep -Eq 'lib(std)?c\+\+' <<<'$needed'"
check "no C++ runtime symbol exported" bash -c "! awk '\$7 != \"UND\" {print \$8}' <<<'$dynsyms' | grep -Eq '^(_Z|__cxa|__gxx|_Unwind)'"
check "no Mbed TLS or PSA name exported" \
  bash -c "! awk '\$7 != \"UND\" {print \$8}' <<<'$dynsyms' | grep -Eq '^(mbedtls_|psa_|tf_psa)'"
check "nothing from a desktop JDK in the build" \
  bash -c "! grep -rlsE '/usr/lib/jvm|$jdk' '$build/CMakeCache.txt' '$build/build.ninja' '$build/CMakeFiles/rules.ninja'"
check "the library alone is built (no Java half, tests, benchmarks)" \
  bash -c "[ ! -e '$build/java' ] && [ ! -e '$build/tests' ] && [ ! -e '$build/bench' ]"
# The size an app ships for this ABI (printed, never judged here; see
# scripts/size.sh).
"${prefix}strip" -o "$work/libtoviad-jni.stripped.so" "$lib"
size=$(stat -c %s "$work/libtoviad-jni.stripped.so")
echo "$size" >"$work/stripped-size"
echo "size: $abi stripped libtoviad-jni.so $size bytes ($((size / 1024)) KiB)"
exit $fail
