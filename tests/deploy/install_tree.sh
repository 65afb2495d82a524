#!/usr/bin/env bash
# cmake --install into a DESTDIR, once with the package's prefix /usr and once with /opt/korvane:
# the executables under the prefix, the configuration, environment file and unit where the
# service and systemd read them, a man page for every executable, the documentation and the
# monitoring files; the unit's ExecStart names the installed executable.
# usage: install_tree.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build="$1"
source="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

expect_file() {  # PATH [MODE]
  if [ ! -f "$1" ]; then fail "missing $1"; return; fi
  if [ $# -gt 1 ] && [ "$(stat -c %a "$1")" != "$2" ]; then
    fail "$1 has mode $(stat -c %a "$1"), expected $2"
  fi
}

for prefix in /usr /opt/korvane; do
  root="$work/root$(echo "$prefix" | tr / _)"
  DESTDIR="$root" cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 ||
    { cat "$work/install.log"; fail "cmake --install --prefix $prefix failed"; continue; }
  echo "== installed tree, prefix $prefix"
  (cd "$root" && find . -type f | sort)

  for exe in korvane korvane-decode korvane-dhs-sim korvane-status-sink; do
    expect_file "$root$prefix/bin/$exe" 755
  done
  expect_file "$root$prefix/share/man/man8/korvane.8.gz" 644
  for page in korvane-decode korvane-dhs-sim korvane-status-sink; do
    expect_file "$root$prefix/share/man/man1/$page.1.gz" 644
  done
  # The absolute places do not move with the prefix.
  expect_file "$root/etc/kavu/korvane.yml" 644
  expect_file "$root/etc/default/korvane" 644
  expect_file "$root/lib/systemd/system/korvane.service" 644
  cmp -s "$root/etc/kavu/korvane.yml" "$source/etc/korvane.yml" ||
    fail "/etc/kavu/korvane.yml is not etc/korvane.yml"
  doc="$root$prefix/share/doc/korvane"
  for f in korvane.example.yml README.md copyright changelog.gz; do expect_file "$doc/$f" 644; done
  cmp -s "$doc/korvane.example.yml" "$source/etc/korvane.example.yml" ||
    fail "the documented example is not etc/korvane.example.yml"
  for f in korvane-dashboard.json korvane-alerts.yml; do
    expect_file "$root$prefix/share/korvane/monitoring/$f" 644
  done

  unit="$root/lib/systemd/system/korvane.service"
  if [ -f "$unit" ]; then
    exec_start="$(sed -n 's/^ExecStart=//p' "$unit")"
    [ "$exec_start" = "$prefix/bin/korvane -config /etc/kavu/korvane.yml" ] ||
      fail "ExecStart is '$exec_start' for prefix $prefix"
    if grep -q '@KORVANE_' "$unit"; then fail "unit still holds a placeholder: $(grep '@KORVANE_' "$unit")"; fi
  fi
  # Nothing lands outside the prefix but /etc and the unit directory.
  stray="$(cd "$root" && find . -type f | grep -v -e "^\.$prefix/" -e '^\./etc/' \
    -e '^\./lib/systemd/system/' || true)"
  [ -z "$stray" ] || fail "installed outside the expected places: $stray"
done

# The installed executable runs (a short self-check of what was installed, not of the service).
"$work/root_usr/usr/bin/korvane-dhs-sim" --help >/dev/null ||
  fail "installed korvane-dhs-sim does not run"

# The package's changelog names the version the project builds.
project_version="$(sed -n 's/^project(korvane VERSION \([^ ]*\) .*/\1/p' "$source/CMakeLists.txt")"
changelog_version="$(dpkg-parsechangelog -l "$source/packaging/debian/changelog" -S Version)"
[ "$project_version" = "$changelog_version" ] ||
  fail "packaging/debian/changelog is at $changelog_version, the project at $project_version"

if [ "$failures" -ne 0 ]; then echo "$failures failure(s)"; exit 1; fi
echo "install tree OK"
