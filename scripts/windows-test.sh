#!/usr/bin/env bash
# Runs the Windows build's tests under Wine: the cross-built unit tests
# (build-windows) and the tests of the Linux tree labelled "wine", which drive
# the .exe and the Windows test programs against the Linux test servers.
# One fresh Wine prefix for the run, removed afterwards.
# Usage: scripts/windows-test.sh (after scripts/windows-build.sh and a Linux build in build/)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="${QIV_JOBS:-$(nproc)}"
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver

WINEPREFIX="$(mktemp -d "${TMPDIR:-/tmp}/qiv-wine.XXXXXX")"
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
cleanup() {
  "$wineserver" -k >/dev/null 2>&1 || true
  rm -rf "$WINEPREFIX"
}
trap cleanup EXIT
# No display: Wine must not try to open windows of its own.
unset DISPLAY WAYLAND_DISPLAY
# One server for the whole run, kept between programs.
"$wineserver" -p
"$wine" wineboot --init >/dev/null 2>&1

status=0
echo "== Windows unit tests under Wine"
# One at a time: Wine 8 now and then leaves a process hanging after its main
# returned when several start at the same moment. They take seconds in all.
# On a loaded machine it has still happened alone; such a run ends at its
# time limit and gets one more try, so a Wine hang does not read as a fault.
ctest --test-dir "$here/build-windows" --output-on-failure --no-tests=error -j1 --repeat until-pass:2 || status=1
echo "== Windows programs under Wine against the Linux test servers"
ctest --test-dir "$here/build" --output-on-failure --no-tests=error -j"$jobs" -L wine || status=1
# The persistent server ends only when told; then wait for it.
"$wineserver" -k
"$wineserver" -w
exit $status
