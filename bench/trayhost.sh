#!/usr/bin/env bash
# The indicator on a private Xvfb while its tray host dies and comes back:
# tray_host_bench ends and starts trayer ROUNDS times (default 20).
#
#   bench/trayhost.sh BUILD_DIR
set -euo pipefail
build="$(cd "${1:-build}" && pwd)"
exe="$build/Vexilo.app/Contents/MacOS/Vexilo"

. "$(dirname "$0")/private-display.sh"
setxkbmap -layout us,ru

home="$work/home"; mkdir -p "$home"
HOME="$home" XDG_RUNTIME_DIR="$home" "$exe" >"$work/vexilo.out" 2>&1 &
pids+=($!)
log="$home/Library/Logs/Vexilo.log"
for _ in $(seq 100); do grep -q "started pid=" "$log" 2>/dev/null && break; sleep 0.1; done

"$build/bench/tray_host_bench" "$log" "${TRAY_ROUNDS:-20}"
