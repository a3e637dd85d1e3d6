#!/usr/bin/env bash
# The 22 px tray, enlarged eight times without smoothing so that each pixel
# shows: gxkb (left, Debian's keyboard-flag applet, installed for this
# comparison only) beside Vexilo (right) on trayer, one row per layout.
#
#   docs/tray-screenshots.sh BUILD_DIR OUTPUT.png
set -euo pipefail
build="$(cd "${1:-build}" && pwd)"
output="$(realpath -m "${2:-docs/tray-22px.png}")"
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
