#!/usr/bin/env bash
# The Windows agent under Wine on a private X server, hidden to the tray and
# connected to a test hub, idle for a stretch (default 60 s): its CPU and
# resident memory, and the CPU of Wine's own server and desktop meanwhile.
# The probe makes the X server, the Wine prefix and the hub itself.
# Usage: agent/bench/window/run_wine_idle_bench.sh <linux-build> <windows-bin> [seconds]
#   <linux-build>  a Linux tree with the target wine_idle_probe built
#   <windows-bin>  the folder of the cross-built qiv-print-agent.exe
set -euo pipefail
[ $# -ge 2 ] || { sed -n 's/^# \{0,1\}//; 6,8p' "$0" >&2; exit 2; }
build="$(cd "$1" && pwd)"
windows_bin="$(cd "$2" && pwd)"
seconds="${3:-60}"
probe="$build/bin/wine_idle_probe"
[ -x "$probe" ] || { echo "no $probe: build the target wine_idle_probe" >&2; exit 1; }
[ -f "$windows_bin/qiv-print-agent.exe" ] || { echo "no qiv-print-agent.exe in $windows_bin" >&2; exit 1; }

echo "# hidden, connected and idle under Wine for ${seconds} s"
QIV_WINDOWS_BIN="$windows_bin" "$probe" "$seconds"
