#!/usr/bin/env bash
# scripts/package.sh lays out an archive that passes the layout check; and
# the check refuses archives that each lack one thing or hold one wrong
# thing.
#
#   package_test.sh <source dir> <Java half jar> <work dir>
set -euo pipefail
src=$1 jar=$2 work=$3
rm -rf "$work"
mkdir -p "$work"
aar=$work/toviad.aar
TOVIAD_PACKAGE_JAR=$jar TOVIAD_PACKAGE_WORK=$work/build "$src/scripts/package.sh" --out "$aar"
check=$src/tests/packaging/aar_layout_check.sh
rules=$src/java/consumer-rules.pro
"$check" "$aar" "$rules" >/dev/null || { echo "FAIL: the packaged archive fails its check"; exit 1; }

# Each fault: a name and a change made to an unpacked copy.
fail=0
fault() {  # fault <name> <expected FAIL text> <shell code run in the unpacked copy>
  local name=$1 expect=$2 code=$3 dir=$work/fault
  rm -rf "$dir" && mkdir -p "$dir/x"
  python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' "$aar" "$dir/x"
  (cd "$dir/x" && eval "$code")
  (cd "$dir/x" && python3 -c '
import os, sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as z:
    for top, dirs, files in os.walk("."):
        for f in files:
            p = os.path.join(top, f)[2:]
            z.write(p, p)' "$dir/bad.aar")
  local out rc=0
  out=$("$check" "$dir/bad.aar" "$rules") || rc=$?
  if [ $rc -eq 0 ] || ! grep -qF "$expect" <<<"$out"; then
    echo "FAIL: fault \"$name\" not reported as \"$expect\" (exit $rc): $out"
    fail=1
  else
    echo "ok: $name is refused"
  fi
}
fault "an ABI missing" "entries differ" 'rm -r jni/armeabi-v7a'
fault "the wrong machine in an ABI's folder" "jni/arm64-v8a: not built for AArch64" \
  'cp jni/x86_64/libtoviad-jni.so jni/arm64-v8a/'
fault "no keep rules" "entries differ" 'rm proguard.txt'
fault "other keep rules" "proguard.txt is not" 'echo "-dontwarn x" >> proguard.txt'
fault "Java 17 classes" "class version 61" '
  mkdir c && cd c && python3 -c "import zipfile; zipfile.ZipFile(\"../classes.jar\").extractall(\".\")" &&
  printf "\x00\x3d" | dd of=com/tovi/ad/AdView.class bs=1 seek=6 conv=notrunc 2>/dev/null &&
  python3 -c "
import os, zipfile
with zipfile.ZipFile(\"../classes.jar\", \"w\") as z:
    for top, dirs, files in os.walk(\".\"):
        for f in files:
            p = os.path.join(top, f)[2:]
            z.write(p, p)" && cd .. && rm -r c'
fault "a class missing" "no com/tovi/ad/Ad_Logic.class" '
  python3 -c "
import zipfile
src = zipfile.ZipFile(\"classes.jar\")
items = [(i, src.read(i)) for i in src.infolist() if i.filename != \"com/tovi/ad/Ad_Logic.class\"]
src.close()
with zipfile.ZipFile(\"classes.jar\", \"w\") as z:
    for i, data in items:
        z.writestr(i, data)"'
fault "another package in the manifest" "does not name the package" \
  'sed -i "s/com.tovi.ad/com.example/" AndroidManifest.xml'
exit $fail
