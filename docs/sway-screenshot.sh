#!/usr/bin/env bash
# swaybar with Vexilo's flag in its tray: headless sway (pixman renderer)
# with a virtual keyboard (us,ru, Russian selected), taken with grim and
# enlarged twice without smoothing. sway will not run as root, so under root
# the whole session runs as nobody.
#
#   docs/sway-screenshot.sh BUILD_DIR OUTPUT.png
set -euo pipefail
build="$(cd "${1:-build}" && pwd)"
output="$(realpath -m "${2:-docs/sway-tray.png}")"
exe="$build/Vexilo.app/Contents/MacOS/Vexilo"
keyboard="$build/tests/wayland/vexilo_virtual_keyboard"

work="$(mktemp -d)"
chmod 755 "$work"
run="$work/run"; home="$work/home"
mkdir -p "$run" "$home"
chmod 700 "$run"
as_user=()
if [ "$(id -u)" = 0 ]; then
  chown nobody:nogroup "$run" "$home"
  as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups --)
fi
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

cat >"$work/config" <<CONFIG
input type:keyboard xkb_layout us,ru
output * bg #3f4a5a solid_color
bar {
  position bottom
  height 24
  tray_output *
}
CONFIG

session=(env -i PATH=/usr/bin:/bin HOME="$home" XDG_RUNTIME_DIR="$run" LANG=C.UTF-8
         DBUS_SESSION_BUS_ADDRESS="unix:path=$run/bus")
"${as_user[@]}" "${session[@]}" dbus-daemon --session --nofork --nopidfile \
  --address="unix:path=$run/bus" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -S "$run/bus" ] && break; sleep 0.1; done
"${as_user[@]}" "${session[@]}" WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman \
  WLR_HEADLESS_OUTPUTS=1 sway --config "$work/config" >"$work/sway.out" 2>&1 &
pids+=($!)
for _ in $(seq 100); do ls "$run"/sway-ipc.*.sock >/dev/null 2>&1 && break; sleep 0.1; done
sock="$(ls "$run"/sway-ipc.*.sock)"
wayland=("${session[@]}" WAYLAND_DISPLAY=wayland-1 SWAYSOCK="$sock" XDG_SESSION_TYPE=wayland)
"${as_user[@]}" "${wayland[@]}" "$keyboard" us,ru >"$work/keyboard.out" 2>&1 &
pids+=($!)
for _ in $(seq 100); do grep -q ready "$work/keyboard.out" && break; sleep 0.1; done
"${as_user[@]}" "${wayland[@]}" swaymsg input type:keyboard xkb_switch_layout 1 >/dev/null
"${as_user[@]}" "${wayland[@]}" "$exe" >"$work/vexilo.out" 2>&1 &
pids+=($!)
log="$home/Library/Logs/Vexilo.log"
for _ in $(seq 100); do grep -q "flag .* source=xkb:ru" "$log" 2>/dev/null && break; sleep 0.1; done
# The notice that sway keeps the shortcut opens a window; close it for the picture.
sleep 2
"${as_user[@]}" "${wayland[@]}" swaymsg '[app_id="."] kill' >/dev/null 2>&1 || true
sleep 1
"${as_user[@]}" "${wayland[@]}" grim "$run/screen.png"
convert "$run/screen.png" -gravity SouthEast -crop 200x24+0+0 +repage -filter point \
  -resize 200% "$output"
echo "$output"
