#!/usr/bin/env bash
# Peak resident memory and time of "--doctor" on a 300 MiB log of ordinary
# lines (a log that grew for years without a restart), beside the same run
# on a log of one line.
#
#   bench/doctor.sh BUILD_DIR      prints one line of key=value pairs.
set -euo pipefail
build="$(cd "${1:-build}" && pwd)"
program="$build/Vexilo.app/Contents/MacOS/Vexilo"

home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
mkdir -p "$home/Library/Logs"
log="$home/Library/Logs/Vexilo.log"

python3 - "$log" <<'PY'
import sys
line = b"[2026-12-17T04:00:00Z] [42] flag x source=xkb:us " + b"a" * 40 + b"\n"
block = line * 10000
with open(sys.argv[1], "wb") as f:
    for _ in range(300 * 1024 * 1024 // len(block)):
        f.write(block)
    f.write(b"[2026-12-17T04:00:00Z] [42] started pid=42\n")
PY

# Peak resident KiB and seconds of one run, and its log line.
measure() {
  local out
  out="$(env -u DISPLAY HOME="$home" /usr/bin/time -f 'rss_kib=%M seconds=%e' "$program" --doctor 2>&1 >/dev/null)"
  echo "$out"
}
big="$(measure)"
size="$(stat -c %s "$log")"
echo "[2026-12-17T04:00:00Z] [42] started pid=42" >"$log"
small="$(measure)"
echo "doctor_log_bytes=$size doctor_big_${big// / doctor_big_} doctor_small_${small// / doctor_small_}"
