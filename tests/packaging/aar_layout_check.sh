#!/usr/bin/env bash
# Checks an Android archive of the library: exactly the expected entries;
# each jni/<abi>/libtoviad-jni.so built for that ABI's machine, exporting
# JNI_OnLoad and needing liblog.so; classes.jar holding the Java half as
# Java 8 classes and the test-mode media; proguard.txt the shipped keep rules; the manifest naming
# the package com.tovi.ad. Prints one line per failed check.
#
#   aar_layout_check.sh <file.aar> <consumer-rules.pro>
set -euo pipefail
aar=$1 rules=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' "$aar" "$work/x" \
  || { echo "FAIL: $aar is not a zip archive"; exit 1; }
x=$work/x
fail=0
bad() { echo "FAIL: $*"; fail=1; }

want="AndroidManifest.xml
R.txt
classes.jar
jni/arm64-v8a/libtoviad-jni.so
jni/armeabi-v7a/libtoviad-jni.so
jni/x86_64/libtoviad-jni.so
proguard.txt"
have=$(cd "$x" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
[ "$have" = "$want" ] || bad "entries differ: $(diff <(echo "$want") <(echo "$have") | grep '^[<>]' | paste -sd' ' -)"

for pair in arm64-v8a:AArch64 armeabi-v7a:ARM x86_64:X86-64; do
  abi=${pair%%:*} machine=${pair#*:}
  lib=$x/jni/$abi/libtoviad-jni.so
  [ -f "$lib" ] || continue
  readelf -h "$lib" 2>/dev/null | grep -Eq "Machine:.*[[:space:]]$machine\$" \
    || bad "jni/$abi: not built for $machine ($(readelf -h "$lib" 2>/dev/null | sed -n 's/.*Machine:[[:space:]]*//p'))"
  readelf --dyn-syms -W "$lib" | awk '$7 != "UND" && $8 == "JNI_OnLoad"' | grep -q . \
    || bad "jni/$abi: JNI_OnLoad not exported"
  readelf -d -W "$lib" | grep -q 'NEEDED.*\[liblog.so\]' || bad "jni/$abi: does not need liblog.so"
done

if [ -f "$x/classes.jar" ]; then
  mkdir -p "$work/classes"
  python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' \
    "$x/classes.jar" "$work/classes"
  for c in Ad_Utils Ad_Logic Ad_Log Ad_Timer Ad_FileSys AdView ToviAdRequestData ToviAdResponseData; do
    f=$work/classes/com/tovi/ad/$c.class
    if [ ! -f "$f" ]; then bad "classes.jar: no com/tovi/ad/$c.class"; continue; fi
    major=$(od -An -tu1 -j6 -N2 "$f" | awk '{print $1 * 256 + $2}')
    [ "$major" = 52 ] || bad "classes.jar: $c.class has class version $major, not 52 (Java 8)"
  done
  for m in testad3.flv testad8.gif testad9.gif testad10.jpg testad11.png testad12.png \
           testad13.png testad14.mp3; do
    [ -s "$work/classes/com/tovi/ad/testmode/$m" ] || bad "classes.jar: no test-mode media $m"
  done
fi
[ -f "$x/proguard.txt" ] && { cmp -s "$x/proguard.txt" "$rules" || bad "proguard.txt is not $rules"; }
[ -f "$x/AndroidManifest.xml" ] && { grep -q 'package="com.tovi.ad"' "$x/AndroidManifest.xml" \
  || bad "AndroidManifest.xml does not name the package com.tovi.ad"; }
[ $fail -eq 0 ] && echo "ok: $aar"
exit $fail
