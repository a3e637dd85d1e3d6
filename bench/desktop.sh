#!/usr/bin/env bash
# Figures of the running indicator on a private Xvfb with trayer and three
# layouts: resident memory beside gxkb (a keyboard-flag tray applet of
# Debian's, installed here for this comparison only), wake-ups while idle,
# and the time from a layout change to the new icon.
#
#   bench/desktop.sh BUILD_DIR     IDLE_SECONDS (default 60) shortens the idle run.
set -euo pipefail
build="$(cd "${1:-build}" && pwd)"
idle="${IDLE_SECONDS:-60}"
exe="$build/Vexilo.app/Contents/MacOS/Vexilo"

if ! dpkg-query -W -f='${Status}' gxkb 2>/dev/null | grep -q '^install ok installed$'; then
  sudo=""; [ "$(id -u)" -ne 0 ] && sudo="sudo"
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends gxkb >/dev/null
fi

. "$(dirname "$0")/private-display.sh"
setxkbmap -layout us,ru,de
trayer --edge bottom --align right --height 24 --widthtype request --SetDockType true >/dev/null 2>&1 &
pids+=($!)
sleep 1

# Resident memory (kB) of a process and its threads, once it has settled.
rss() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status"; }
# Voluntary context switches of all its threads.
switches() { cat /proc/"$1"/task/*/status | awk '/^voluntary_ctxt_switches:/ {s += $2} END {print s}'; }

home="$work/home"; mkdir -p "$home"
HOME="$home" XDG_RUNTIME_DIR="$home" "$exe" >"$work/vexilo.out" 2>&1 &
vexilo=$!; pids+=($vexilo)
log="$home/Library/Logs/Vexilo.log"
for _ in $(seq 100); do grep -q "started pid=" "$log" 2>/dev/null && break; sleep 0.1; done
sleep 3
vexilo_rss=$(rss $vexilo)

ghome="$work/ghome"; mkdir -p "$ghome"
HOME="$ghome" XDG_CONFIG_HOME="$ghome/.config" gxkb >"$work/gxkb.out" 2>&1 &
gxkb=$!; pids+=($gxkb)
sleep 4
gxkb_rss=$(rss $gxkb 2>/dev/null || echo 0)
kill $gxkb 2>/dev/null || true

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'; }
echo "rss_kb vexilo=$vexilo_rss gxkb=$gxkb_rss ratio=$(ratio "$vexilo_rss" "$gxkb_rss")"

# The first update check, 20 s after launch, loads the update module.
for _ in $(seq 400); do grep -q "update check" "$log" 2>/dev/null && break; sleep 0.1; done
sleep 2
checked_rss=$(rss $vexilo)
echo "rss_kb_after_first_update_check vexilo=$checked_rss gxkb=$gxkb_rss ratio=$(ratio "$checked_rss" "$gxkb_rss")"

before=$(switches $vexilo)
sleep "$idle"
after=$(switches $vexilo)
echo "idle_seconds=$idle voluntary_context_switches=$((after - before))"

"$build/bench/icon_latency_bench" "$log" "${CHANGES:-200}"
if [ -x "$build/bench/menu_latency_bench" ]; then
  "$build/bench/menu_latency_bench" "${OPENINGS:-100}"
fi
