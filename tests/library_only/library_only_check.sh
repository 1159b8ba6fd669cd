#!/usr/bin/env bash
# Configures and builds the project with no flags (`cmake -S . -B out`, the
# default generator) in a private mount namespace in which empty folders
# and files are mounted over GoogleTest (headers, libraries, CMake package,
# sources), JUnit (/usr/share/java) and nginx. The configure must succeed
# and say, in one line each, that GoogleTest, JUnit 5 and nginx are missing,
# which tests that leaves out and which Debian package brings them; the
# build must make the library and the Java half, and ctest must know no
# test that needs the missing parts.
#
#   library_only_check.sh <source dir> <work dir>
# Exit 77 (skipped) where no mount namespace can be made.
set -euo pipefail
src=$1 work=$2
rm -rf "$work"
mkdir -p "$work/empty"
: >"$work/empty-file"
if ! unshare -m --propagation private true 2>/dev/null; then
  echo "SKIP: no private mount namespace here (needs root)"
  exit 77
fi

rc=0
unshare -m --propagation private bash -s "$src" "$work" <<'INNER' || rc=$?
set -euo pipefail
src=$1 work=$2
shopt -s nullglob
for d in /usr/src/googletest /usr/src/gtest /usr/include/gtest /usr/include/gmock \
         /usr/lib/*/cmake/GTest /usr/lib/cmake/GTest /usr/share/java; do
  [ -d "$d" ] && mount --bind "$work/empty" "$d"
done
for f in /usr/lib/*/libgtest* /usr/lib/*/libgmock* /usr/lib/libgtest* /usr/sbin/nginx /usr/bin/nginx; do
  [ -f "$f" ] && mount --bind "$work/empty-file" "$f"
done
[ ! -e /usr/include/gtest/gtest.h ] && [ ! -x /usr/sbin/nginx ] \
  && [ ! -e /usr/share/java/junit-platform-console-standalone.jar ] \
  || { echo "FAIL: the parts are still visible"; exit 1; }
cd "$work"
cmake -S "$src" -B out >configure.log 2>&1 || { cat configure.log; echo "FAIL: configure"; exit 1; }
cmake --build out -j"$(nproc)" >build.log 2>&1 || { tail -n 40 build.log; echo "FAIL: build"; exit 1; }
ctest --test-dir out -N >tests.txt
INNER
[ $rc -eq 0 ] || exit 1

fail=0
check() {  # check <what> <command...>
  local what=$1; shift
  if "$@"; then echo "ok: $what"; else echo "FAIL: $what"; fail=1; fi
}
log=$work/configure.log
one_line() {  # one_line <start of line> <package>: exactly one such line, naming the package
  [ "$(grep -c "^$1 not found: .* (left out|skipped) \\(Debian package: $2\\)\$" -E "$log")" = 1 ]
}
check "one line for GoogleTest (libgtest-dev)" one_line "GoogleTest" "libgtest-dev"
check "one line for JUnit 5 (junit5)" one_line "JUnit 5" "junit5"
check "one line for nginx (nginx-light)" one_line "nginx" "nginx-light"
check "no other complaint (CMake Error or Warning)" bash -c "! grep -Eq 'CMake (Error|Warning)' '$log'"
check "the library is built" test -f "$work/out/lib/libtoviad-jni.so"
check "the Java half is built" test -f "$work/out/java/classes/com/tovi/ad/Ad_Utils.class"
check "no JVM suite is declared" bash -c "! grep -q ' jvm_' '$work/tests.txt'"
check "no GoogleTest program is declared" bash -c "! grep -Eq ' (http_client|engine_store|keep_rules_test)\\.' '$work/tests.txt'"
[ $fail -eq 0 ] || { echo "--- configure output:"; cat "$log"; }
exit $fail
