#!/usr/bin/env bash
# The layout per window on sway: a headless sway with swaybar, two windows
# and the indicator (sway_focus_bench makes the session as the tests do, as
# nobody when run as root). Prints the time from a focus change to the
# restored layout's "layout restored" log line and to its flag, over
# SWAY_FOCUS_CHANGES focus changes between the two windows (default 50).
#
#   bench/sway.sh BUILD_DIR
set -euo pipefail
build="$(cd "${1:-build}" && pwd)"
if ! command -v sway >/dev/null; then
  echo "sway=skipped (sway is not installed)"
  exit 0
fi
if [ ! -x "$build/bench/sway_focus_bench" ]; then
  echo "sway=skipped (sway_focus_bench needs a build with -DVEXILO_TESTS=ON)"
  exit 0
fi
"$build/bench/sway_focus_bench" "$build/Vexilo.app" \
  "$build/tests/wayland/vexilo_virtual_keyboard" "$build/tests/wayland/vexilo_test_window" \
  "${SWAY_FOCUS_CHANGES:-50}"
