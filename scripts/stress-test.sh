#!/usr/bin/env bash
# Runs the whole suite RUNS times (default 5) in BUILD_DIR while a busy loop
# keeps every core occupied, as on a developer's machine doing other work,
# and prints each run's failures. Exits 1 when any run had one.
#   scripts/stress-test.sh BUILD_DIR [RUNS]
set -uo pipefail
build_dir=${1:?usage: stress-test.sh BUILD_DIR [RUNS]}
runs=${2:-5}
jobs=${JOBS:-$(nproc)}

hogs=()
stop_hogs() {
  for pid in "${hogs[@]}"; do
    kill "$pid" 2>/dev/null
  done
  wait 2>/dev/null
}
trap stop_hogs EXIT
for _ in $(seq "$(nproc)"); do
  yes >/dev/null &
  hogs+=($!)
done

failed_runs=0
for run in $(seq "$runs"); do
  log="$build_dir/stress-run-$run.log"
  start=$(date +%s)
  (cd "$build_dir" && ctest -j "$jobs" --output-on-failure) >"$log" 2>&1
  status=$?
  seconds=$(($(date +%s) - start))
  summary=$(grep -E '^[0-9]+% tests passed' "$log" || echo "no summary")
  echo "run $run: status=$status seconds=$seconds $summary"
  if [ "$status" -ne 0 ]; then
    failed_runs=$((failed_runs + 1))
    sed -n '/^The following tests FAILED:/,$p' "$log" | grep -E '^\s+[0-9]+ - ' | sed 's/^/  /'
  fi
done
echo "stress: runs=$runs failed_runs=$failed_runs hogs=${#hogs[@]} log=$build_dir/stress-run-*.log"
[ "$failed_runs" -eq 0 ]
