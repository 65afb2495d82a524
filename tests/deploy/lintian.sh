#!/usr/bin/env bash
# The Debian package made from this build tree (cpack, as scripts/package does from its release
# tree): lintian finds no error and no warning. Skipped (77) where lintian is missing.
# usage: lintian.sh BUILD_DIR
set -euo pipefail
build="$1"
if ! command -v lintian >/dev/null; then
  echo "SKIP: lintian is not installed"
  exit 77
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
(cd "$build" && cpack -G DEB -B "$work" >"$work/cpack.log" 2>&1) ||
  { cat "$work/cpack.log"; echo "FAIL: cpack"; exit 1; }
deb="$(ls "$work"/korvane_*.deb)"
dpkg-deb --info "$deb"
dpkg-deb --contents "$deb"
# lintian warns when it runs as root; the package is what it checks, not the caller.
rc=0
lintian --fail-on error,warning --display-level '>=info' "$deb" >"$work/lintian.txt" 2>&1 || rc=$?
grep -v 'running with root privileges is not recommended' "$work/lintian.txt" || true
if [ "$rc" -ne 0 ]; then
  echo "FAIL: lintian found errors or warnings (status $rc)"
  exit 1
fi
echo "lintian: no error, no warning"
