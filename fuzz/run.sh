#!/usr/bin/env bash
# Builds the envelope fuzzer with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) and runs it for a given number of seconds.
#   fuzz/run.sh [BUILD_DIR] [SECONDS]
# The campaign key is made once per build directory by vexilo-release keygen;
# the seed manifests are signed with it, so that the seeds are valid envelopes.
set -euo pipefail
build="${1:-build-fuzz}"
seconds="${2:-600}"
here="$(cd "$(dirname "$0")" && pwd)"

CC=clang CXX=clang++ cmake -S "$here/.." -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVEXILO_FUZZ=ON >/dev/null
cmake --build "$build" -j2 --target envelope_fuzzer vexilo-release

work="$build/fuzz-work"
mkdir -p "$work/corpus" "$work/seeds"
if [ ! -f "$work/key.pem" ]; then
  "$build/vexilo-release" keygen --out "$work/key.pem" >/dev/null
fi
for manifest in "$here"/seeds/*.json; do
  name="$(basename "$manifest" .json)"
  cp "$manifest" "$work/seeds/$name.manifest"
  mode=()
  if [[ "$name" == manual* ]]; then
    mode=(--manual)
  fi
  "$build/vexilo-release" sign --key "$work/key.pem" "${mode[@]}" "$manifest" \
    >"$work/seeds/$name.envelope"
done

VEXILO_FUZZ_KEY="$work/key.pem" "$build/fuzz/envelope_fuzzer" \
  -max_total_time="$seconds" -max_len=1100000 -rss_limit_mb=4096 \
  -dict="$here/envelope.dict" -artifact_prefix="$work/" -print_final_stats=1 \
  "$work/corpus" "$work/seeds"
