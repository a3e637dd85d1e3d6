#!/usr/bin/env bash
# A layout per window on a private Xvfb with openbox as the window manager
# and trayer as the tray host: window_focus_bench moves the focus CHANGES
# times (default 50) between two windows with different layouts.
#
#   bench/perwindow.sh BUILD_DIR
set -euo pipefail
build="$(cd "${1:-build}" && pwd)"
exe="$build/Vexilo.app/Contents/MacOS/Vexilo"

. "$(dirname "$0")/private-display.sh"
setxkbmap -layout us,ru

home="$work/home"; mkdir -p "$home"
HOME="$home" XDG_CONFIG_HOME="$home/.config" openbox --sm-disable >"$work/openbox.out" 2>&1 &
pids+=($!)
trayer --edge bottom --align right --height 24 --widthtype request --SetDockType true >/dev/null 2>&1 &
pids+=($!)

# The setting on, and the welcome window already seen, as the program
# reads its defaults at launch.
bundle_id=$(sed -n '/<key>CFBundleIdentifier<\/key>/{n;s/.*<string>\(.*\)<\/string>.*/\1/p;}' \
  "$build/Vexilo.app/Contents/Info.plist")
mkdir -p "$home/Library/Preferences"
cat >"$home/Library/Preferences/$bundle_id.plist" <<PLIST
<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
  <key>FirstRunShown</key><true/>
  <key>VXLayoutPerWindow</key><true/>
</dict>
</plist>
PLIST

# The program reads whether a window manager runs when it starts.
for _ in $(seq 100); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break; sleep 0.1; done
HOME="$home" XDG_RUNTIME_DIR="$home" "$exe" >"$work/vexilo.out" 2>&1 &
pids+=($!)
log="$home/Library/Logs/Vexilo.log"
for _ in $(seq 100); do grep -q "started pid=" "$log" 2>/dev/null && break; sleep 0.1; done

"$build/bench/window_focus_bench" "$log" "${FOCUS_CHANGES:-50}"
