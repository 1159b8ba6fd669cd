#!/usr/bin/env bash
# Runs JUnit 5 tests in a JVM under -Xcheck:jni that loads the shipped
# library with System.load. Fails when JUnit reports a failure, when no test
# ran, or when the output holds any CheckJNI complaint.
#
# usage: run_junit.sh <java> <junit-standalone.jar> <class path> <libtoviad-jni.so>
#                     <test driver .so> <junit selection args...>
set -uo pipefail
java=$1; junit=$2; classpath=$3; lib=$4; driver=$5; shift 5

work=$(mktemp -d /tmp/toviad-jvm-XXXXXX)
trap 'rm -rf "$work"' EXIT
log=$work/output.txt

# The library reads its cache root from the environment once, at load.
export TOVIAD_CACHE_ROOT=$work/cache/ToviAD/
# java.io.File names files in UTF-8 only under a UTF-8 locale.
export LC_ALL=C.UTF-8

# TOVIAD_JVM_PRELOAD: a library to preload into the JVM only (a test double
# whose definitions take the place of the shipped library's).
# TOVIAD_SANITIZER_RUNTIME: the sanitizer runtime that a sanitized build of
# the library needs loaded first (scripts/sanitize.sh); into the JVM only,
# ahead of the double.
preload=()
recorder=()
preload_list=${TOVIAD_SANITIZER_RUNTIME:-}
if [ -n "${TOVIAD_JVM_PRELOAD:-}" ]; then
  preload_list=${preload_list:+$preload_list:}$TOVIAD_JVM_PRELOAD
  recorder=("-Dtoviad.recorder=$TOVIAD_JVM_PRELOAD")
fi
if [ -n "$preload_list" ]; then
  preload=(env "LD_PRELOAD=$preload_list")
fi

"${preload[@]}" "$java" -Xcheck:jni -Dfile.encoding=UTF-8 \
  -Dtoviad.lib="$lib" -Dtoviad.driver="$driver" "${recorder[@]}" \
  -jar "$junit" --disable-banner --disable-ansi-colors --details=tree \
  -cp "$classpath" "$@" >"$log" 2>&1
rc=$?
cat "$log"

status=0
if [ $rc -ne 0 ]; then
  echo "run_junit: JUnit exited with $rc"
  status=1
fi
if grep -qFf "$(dirname "$0")/../support/checkjni_failures.txt" "$log"; then
  echo "run_junit: CheckJNI reported a problem"
  status=1
fi
if ! grep -Eq '\[ *[1-9][0-9]* tests successful *\]' "$log"; then
  echo "run_junit: no test succeeded"
  status=1
fi
if ! grep -Eq '\[ *0 tests failed *\]' "$log"; then
  echo "run_junit: tests failed"
  status=1
fi
exit $status
