#!/usr/bin/env bash
# The installed systemd unit: systemd-analyze scores its exposure at 2.0 or lower ("OK") and
# knows every setting in it. Skipped (77) where systemd-analyze is missing.
# usage: unit_security.sh BUILD_DIR
set -euo pipefail
build="$1"
if ! command -v systemd-analyze >/dev/null; then
  echo "SKIP: systemd-analyze is not installed"
  exit 77
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
DESTDIR="$work/root" cmake --install "$build" --prefix /usr >/dev/null

cd "$work"
systemd-analyze security --offline=true --root="$work/root" korvane.service \
  >"$work/security.txt" 2>&1 || true
cat "$work/security.txt"
# Unknown or misspelt settings are ignored by systemd with a warning: fail on any.
if grep -E 'Unknown (key|section)|ignoring' "$work/security.txt"; then
  echo "FAIL: the unit holds settings this systemd does not know"
  exit 1
fi
score="$(sed -n 's/.*Overall exposure level for korvane.service: \([0-9.]*\).*/\1/p' "$work/security.txt")"
if [ -z "$score" ]; then
  echo "FAIL: no exposure level in the output"
  exit 1
fi
if awk -v s="$score" 'BEGIN { exit !(s <= 2.0) }'; then
  echo "exposure $score <= 2.0"
else
  echo "FAIL: exposure $score is above 2.0"
  exit 1
fi
