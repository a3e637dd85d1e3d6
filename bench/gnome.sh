#!/usr/bin/env bash
# Figures of the indicator in a GNOME session: a headless GNOME Shell
# (Wayland, virtual monitor) with three input sources and the AppIndicator
# extension, on buses of its own. Prints the time from a switch by GNOME's
# own Super+Space to the new flag, and the indicator's resident memory.
#
#   bench/gnome.sh BUILD_DIR     SWITCHES (default 50)
set -euo pipefail
build="$(cd "${1:-build}" && pwd)"
exe="$build/Vexilo.app/Contents/MacOS/Vexilo"
if ! command -v gnome-shell >/dev/null; then
  echo "gnome=skipped (gnome-shell is not installed)"
  exit 0
fi

work="$(mktemp -d)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  # Helpers that the bus started end with it; what is left of them is ours.
  pkill -f "$work" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

bus_config() {
  cat <<XML
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><listen>unix:path=$1</listen><auth>EXTERNAL</auth>
$2<policy context="default"><allow send_destination="*" eavesdrop="true"/>
<allow eavesdrop="true"/><allow own="*"/></policy></busconfig>
XML
}
mkdir -p "$work/home" "$work/config" "$work/run"
chmod 700 "$work/run"
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/run"
export XDG_CURRENT_DESKTOP=GNOME XDG_SESSION_TYPE=wayland LIBGL_ALWAYS_SOFTWARE=1
unset DISPLAY WAYLAND_DISPLAY XAUTHORITY SWAYSOCK
# gnome-shell refuses to start without a system bus; a private one will do.
bus_config "$work/system-bus" "" >"$work/system.conf"
bus_config "$work/session-bus" "<standard_session_servicedirs/>" >"$work/session.conf"
dbus-daemon --nofork --config-file="$work/system.conf" >"$work/system-bus.out" 2>&1 &
pids+=($!)
dbus-daemon --nofork --config-file="$work/session.conf" >"$work/session-bus.out" 2>&1 &
pids+=($!)
export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/system-bus"
export DBUS_SESSION_BUS_ADDRESS="unix:path=$work/session-bus"
for _ in $(seq 100); do [ -S "$work/session-bus" ] && [ -S "$work/system-bus" ] && break; sleep 0.1; done

gsettings set org.gnome.desktop.input-sources sources "[('xkb', 'us'), ('xkb', 'ru'), ('xkb', 'de')]"
gsettings set org.gnome.shell enabled-extensions "['ubuntu-appindicators@ubuntu.com']"
gnome-shell --headless --wayland --virtual-monitor 1280x800 >"$work/shell.out" 2>&1 &
pids+=($!)
for _ in $(seq 300); do [ -S "$work/run/wayland-0" ] && break; sleep 0.1; done
export WAYLAND_DISPLAY=wayland-0
watcher() {
  gdbus call --session -d org.freedesktop.DBus -o /org/freedesktop/DBus \
    -m org.freedesktop.DBus.NameHasOwner org.kde.StatusNotifierWatcher 2>/dev/null
}
for _ in $(seq 300); do watcher | grep -q true && break; sleep 0.1; done

"$exe" >"$work/vexilo.out" 2>&1 &
vexilo=$!
pids+=($vexilo)
log="$HOME/Library/Logs/Vexilo.log"
for _ in $(seq 100); do grep -q "started pid=" "$log" 2>/dev/null && break; sleep 0.1; done
sleep 3
echo "gnome_rss_kb vexilo=$(awk '/^VmRSS:/ {print $2}' "/proc/$vexilo/status")"
"$build/bench/gnome_switch_bench" "$log" "${SWITCHES:-50}"
echo "gnome_rss_kb_after_switches vexilo=$(awk '/^VmRSS:/ {print $2}' "/proc/$vexilo/status")"
