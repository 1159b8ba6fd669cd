#!/usr/bin/env bash
# The ad-flow demo: builds the library and the demo, then runs a real ad flow
# in a JVM with the reference Java half against an ad server that the demo
# embeds on loopback. Everything it writes lies under the build folder.
#
# usage: scripts/demo.sh [--base URL]   (URL: another ad server, ending inside
#                                        a query, e.g. http://host/ad?x=1)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" demo
build=${TOVIAD_BUILD_DIR:-$root/build}
build=$(mkdir -p "$build" && cd "$build" && pwd)  # the JVM loads the library by absolute path
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" --target toviad-jni toviad_java toviad_demo >/dev/null

out=$build/demo/run
rm -rf "$out"
mkdir -p "$out"
# The demo gives the library its cache root itself (under $out), as an app does.
unset TOVIAD_CACHE_ROOT
export LC_ALL=C.UTF-8
java=$(sed -n 's/^Java_JAVA_EXECUTABLE:[A-Z]*=//p' "$build/CMakeCache.txt")
java=${java:-java}

set +e
"$java" -Xcheck:jni -Djava.awt.headless=true -Dfile.encoding=UTF-8 \
  -Dtoviad.lib="$build/lib/libtoviad-jni.so" \
  -cp "$build/java/classes:$build/demo/classes" com.tovi.addemo.Demo --out "$out" "$@" \
  2>&1 | tee "$out/demo.log"
rc=${PIPESTATUS[0]}
set -e
if grep -qFf "$root/tests/support/checkjni_failures.txt" "$out/demo.log"; then
  echo "demo: CheckJNI reported a problem (see $out/demo.log)"
  rc=1
fi
exit $rc
