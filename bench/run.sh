#!/usr/bin/env bash
# Runs the benchmarks against a built tree and prints one key=value line each.
set -euo pipefail
build="${1:-build}"
"$build/bench/startup_bench" "$build/bench/bench_hello" "$build/Vexilo.app/Contents/MacOS/Vexilo" "${STARTUP_RUNS:-400}"
"$(dirname "$0")/desktop.sh" "$build"
"$(dirname "$0")/trayhost.sh" "$build"
"$(dirname "$0")/perwindow.sh" "$build"
"$(dirname "$0")/gnome.sh" "$build"
"$(dirname "$0")/sway.sh" "$build"
"$build/bench/download_bench" "${DOWNLOAD_RUNS:-7}"
"$(dirname "$0")/bundle.sh" "$build"
"$(dirname "$0")/hostile.sh" "$build"
"$build/bench/plist_bench" "${PLIST_RUNS:-5}"
"$(dirname "$0")/doctor.sh" "$build"
