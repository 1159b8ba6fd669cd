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
# https: a CA made for this run, and two server certificates from it (for
# 127.0.0.1, and for another host) in PKCS#12 files for the embedded
# server. The library trusts the CA through TOVIAD_CA_FILE, read at load.
tls=$out/tls
mkdir -p "$tls"
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$tls/ca.key" -out "$tls/ca.crt" -days 2 \
  -subj "/CN=toviad demo CA" -addext basicConstraints=critical,CA:true \
  -addext keyUsage=critical,keyCertSign 2>/dev/null
for pair in server=IP:127.0.0.1 wrong=DNS:other.example; do
  name=${pair%%=*}
  printf 'subjectAltName = %s\nextendedKeyUsage = serverAuth\n' "${pair#*=}" >"$tls/$name.ext"
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$tls/$name.key" \
    -out "$tls/$name.csr" -subj "/CN=demo $name" 2>/dev/null
  openssl x509 -req -in "$tls/$name.csr" -CA "$tls/ca.crt" -CAkey "$tls/ca.key" \
    -CAcreateserial -days 2 -extfile "$tls/$name.ext" -out "$tls/$name.crt" 2>/dev/null
  openssl pkcs12 -export -in "$tls/$name.crt" -inkey "$tls/$name.key" -name "$name" \
    -passout pass:demo -out "$tls/$name.p12"
done
export TOVIAD_CA_FILE=$tls/ca.crt
java=$(sed -n 's/^Java_JAVA_EXECUTABLE:[A-Z]*=//p' "$build/CMakeCache.txt")
java=${java:-java}

set +e
"$java" -Xcheck:jni -Djava.awt.headless=true -Dfile.encoding=UTF-8 \
  -Dtoviad.lib="$build/lib/libtoviad-jni.so" -Dtoviad.demo.tls="$tls" \
  -cp "$build/java/classes:$build/demo/classes" com.tovi.addemo.Demo --out "$out" "$@" \
  2>&1 | tee "$out/demo.log"
rc=${PIPESTATUS[0]}
set -e
if grep -qFf "$root/tests/support/checkjni_failures.txt" "$out/demo.log"; then
  echo "demo: CheckJNI reported a problem (see $out/demo.log)"
  rc=1
fi
# The refused certificate's one log line, naming the cause.
if [ $# -eq 0 ] && ! grep -q 'https: certificate of 127.0.0.1 refused: issued for another host' "$out/demo.log"; then
  echo "demo: the refused certificate was not logged with its cause (see $out/demo.log)"
  rc=1
fi
exit $rc
