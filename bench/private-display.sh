# Sourced by the desktop benchmarks: a work folder removed at exit, every
# process recorded in `pids` ended at exit, and a private Xvfb (no reset,
# so that setxkbmap's layouts stay) as DISPLAY, with nothing of the
# caller's X or bus session reaching what runs on it.
work="$(mktemp -d)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

exec 3>"$work/display"
Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 1024x768x24 >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$work/display")"
unset XAUTHORITY DBUS_SESSION_BUS_ADDRESS
