#!/usr/bin/env bash
# Replaces third_party/mbedtls with Mbed TLS from Debian's source package
# (suite $1, default trixie), fetched with a private APT configuration that
# holds only a deb-src line of that suite, on the mirror this machine's own
# APT sources name. Debian's patches are applied (dpkg-source -x); only
# include/, library/ and LICENSE are kept; then our own patches,
# third_party/patches/mbedtls-*.diff, are applied to them (a patch that no
# longer applies stops the script: see third_party/README.md). Prints the
# version it took.
#
#   third_party/refresh-mbedtls.sh [suite]
set -euo pipefail
suite=${1:-trixie}
here=$(cd "$(dirname "$0")" && pwd)
command -v dpkg-source >/dev/null || apt-get install -y dpkg-dev >/dev/null
mirror=$(sed -n 's/^URIs: *\([^ ]*debian\)$/\1/p' /etc/apt/sources.list.d/*.sources 2>/dev/null | head -n1)
[ -n "$mirror" ] || mirror=$(awk '$1 == "deb" { print $2; exit }' /etc/apt/sources.list)
[ -n "$mirror" ] || { echo "no Debian mirror found in this machine's APT sources" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/lists/partial" "$work/src"
echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $mirror $suite main" \
  >"$work/sources.list"
apt_opts=(-o Dir::Etc::sourcelist="$work/sources.list" -o Dir::Etc::sourceparts=/dev/null
          -o Dir::State::Lists="$work/lists")
apt-get "${apt_opts[@]}" update >/dev/null
(cd "$work/src" && apt-get "${apt_opts[@]}" source --download-only mbedtls >/dev/null)
dsc=$(ls "$work"/src/mbedtls_*.dsc)
dpkg-source -x "$dsc" "$work/mbedtls" >/dev/null
rm -rf "$here/mbedtls"
mkdir -p "$here/mbedtls"
cp -a "$work/mbedtls/include" "$work/mbedtls/library" "$work/mbedtls/LICENSE" "$here/mbedtls/"
for p in "$here"/patches/mbedtls-*.diff; do
  [ -e "$p" ] || continue
  patch -d "$here/mbedtls" -p1 --no-backup-if-mismatch <"$p" >/dev/null \
    || { echo "$(basename "$p") no longer applies" >&2; exit 1; }
done
echo "third_party/mbedtls now holds $(basename "$dsc" .dsc) (Debian $suite)"
