#!/usr/bin/env bash
# Window measurements on a private X server and session bus:
#   - start-up time from exec to the first frame (five runs),
#   - frame cost with 100,000 jobs (and none), shown and hidden,
#   - CPU and resident memory after a stretch hidden and idle (default 60 s),
#   - the largest frame gap without a tray host (no watcher, a watcher without
#     a host, a watcher that never answers), 20 s each.
# Usage: agent/bench/window/run_window_bench.sh <build-dir> [idle-seconds]
set -euo pipefail
build="$(cd "${1:-build}" && pwd)"
idle="${2:-60}"
probe="$build/bin/window_probe"
[ -x "$probe" ] || { echo "no $probe: build the target window_probe" >&2; exit 1; }

work="$(mktemp -d)"
Xvfb -displayfd 3 -screen 0 1024x800x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
xpid=$!
trap 'kill "$xpid" 2>/dev/null; wait "$xpid" 2>/dev/null || true; rm -rf "$work"' EXIT
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(tr -d '\n' < "$work/display")"
export HOME="$work" XDG_CONFIG_HOME="$work/xdg"
mkdir -p "$work/run" && cd "$work"

echo "# start-up (exec to first frame), 5 runs"
for _ in 1 2 3 4 5; do
  dbus-run-session -- sh -c 'QIV_T0_NS=$(date +%s%N) exec "$0" startup' "$probe" 2>/dev/null | grep startup_ms
done
for n in 100000 0; do
  echo "# frames with $n jobs (back to back)"
  dbus-run-session -- "$probe" frames "$n" 2>/dev/null
done
echo "# hidden and idle for ${idle} s"
dbus-run-session -- "$probe" idle "$idle" 2>/dev/null
for kind in none hostless hung; do
  echo "# no tray host: $kind"
  dbus-run-session -- "$probe" nohost "$kind" 20 2>/dev/null
done
