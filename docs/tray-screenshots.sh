#!/usr/bin/env bash
# The 22 px tray, enlarged eight times without smoothing so that each pixel
# shows: gxkb (left, Debian's keyboard-flag applet, installed for this
# comparison only) beside Vexilo (right) on trayer, one row per layout.
#
#   docs/tray-screenshots.sh BUILD_DIR OUTPUT.png
#
# With --xfce first, instead: xfce4-panel's status tray (a StatusNotifierItem
# host, on a session bus of its own) with the Russian flag and the panel's
# menu of it open at the flag submenu.
#
#   docs/tray-screenshots.sh --xfce BUILD_DIR docs/tray-xfce-menu.png
set -euo pipefail
mode=tray
if [ "${1:-}" = --xfce ]; then mode=xfce; shift; fi
build="$(cd "${1:-build}" && pwd)"
default_output=docs/tray-22px.png
[ "$mode" = xfce ] && default_output=docs/tray-xfce-menu.png
output="$(realpath -m "${2:-$default_output}")"
exe="$build/Vexilo.app/Contents/MacOS/Vexilo"
layouts=(us gb ua:phonetic de br ch:fr)

work="$(mktemp -d)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

exec 3>"$work/display"
Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 800x600x24 >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$work/display")"
unset XAUTHORITY DBUS_SESSION_BUS_ADDRESS

if [ "$mode" = xfce ]; then
  home="$work/home"; channel="$home/.config/xfce4/xfconf/xfce-perchannel-xml"
  mkdir -p "$channel" && chmod 700 "$home"
  # The panel of the end-to-end test: the status tray alone, along the bottom.
  sed -n '/kPanelChannel = R"(/,/^)";/p' "$(dirname "$0")/../tests/desktop_e2e/XfcePanelEndToEndTest.cpp" |
    sed '1s/.*R"(//;$d' >"$channel/xfce4-panel.xml"
  # Set before the bus starts: xfconfd, which it starts, reads them.
  export HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_RUNTIME_DIR="$home" NO_AT_BRIDGE=1 LANG=C.UTF-8
  { read -r DBUS_SESSION_BUS_ADDRESS; read -r bus; } < <(dbus-daemon --session --fork --print-address=1 --print-pid=1)
  export DBUS_SESSION_BUS_ADDRESS; pids+=("$bus")
  setxkbmap -layout us,ru
  xfce4-panel --disable-wm-check >"$work/panel.out" 2>&1 & pids+=($!)
  # Qt chooses StatusNotifierItem over XEmbed only once a host is registered.
  until gdbus call --session --dest org.kde.StatusNotifierWatcher --object-path /StatusNotifierWatcher \
    --method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierWatcher \
    IsStatusNotifierHostRegistered 2>/dev/null | grep -q true; do sleep 0.2; done
  "$exe" >"$work/vexilo.out" 2>&1 & pids+=($!)
  xdotool search --sync --onlyvisible --name "Vexilo запущен" windowfocus --sync
  xdotool key Return   # the welcome window
  setxkbmap -layout ru,us; sleep 1
  xdotool mousemove 14 585 click 3; sleep 1                 # the panel's menu of the flag
  xdotool mousemove 100 476; sleep 1                        # its flag submenu
  import -window root -crop 450x200+0+400 +repage "$output"
  echo "wrote $output"
  exit 0
fi
setxkbmap -layout us
trayer --edge bottom --align left --height 22 --widthtype request --tint 0xdddddd --transparent true \
  --alpha 0 --SetDockType true >/dev/null 2>&1 &
pids+=($!)
sleep 1

home="$work/home"; mkdir -p "$home"
HOME="$home" XDG_RUNTIME_DIR="$home" LANG=C "$exe" >"$work/vexilo.out" 2>&1 &
pids+=($!)
log="$home/Library/Logs/Vexilo.log"
for _ in $(seq 100); do grep -q "started pid=" "$log" 2>/dev/null && break; sleep 0.1; done
sleep 1
ghome="$work/ghome"; mkdir -p "$ghome"
HOME="$ghome" XDG_CONFIG_HOME="$ghome/.config" gxkb >"$work/gxkb.out" 2>&1 &
pids+=($!)
sleep 3

rows=()
for entry in "${layouts[@]}"; do
  layout="${entry%%:*}"; variant=""
  [ "$entry" != "$layout" ] && variant="${entry#*:}"
  setxkbmap -layout "$layout" ${variant:+-variant "$variant"}
  sleep 1.5
  # The tray's strip: both icons, 22 px high.
  import -window root -crop 40x22+0+578 +repage "$work/raw-$layout$variant.png"
  convert "$work/raw-$layout$variant.png" -filter point -resize 800% \
    -gravity west -background white -splice 200x0 -font DejaVu-Sans -pointsize 28 \
    -annotate +10+0 "$layout${variant:+($variant)}" "$work/row-$layout$variant.png"
  rows+=("$work/row-$layout$variant.png")
done
convert -size 520x40 xc:white -font DejaVu-Sans -pointsize 24 -annotate +215+30 "gxkb" \
  -annotate +380+30 "Vexilo" "$work/header.png"
convert "$work/header.png" "${rows[@]}" -background white -splice 0x6 -append "$output"
echo "wrote $output"
