#!/usr/bin/env bash
# Builds the fuzzers with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) and runs each in turn, until FUZZ_RUNS
# executions or the given number of seconds, whichever comes first.
#   fuzz/run.sh [BUILD_DIR] [SECONDS] [TARGET...]
# Targets: envelope macho plist xkb desktop_entry feed sway_ipc (all by default).
# Each run keeps its corpus, findings and log in BUILD_DIR/fuzz-work/TARGET;
# the seeds come from fuzz/seeds/TARGET. The envelope campaign's key is made
# once per build directory by vexilo-release keygen; the seed manifests are
# signed with it, so that the seeds are valid envelopes too.
# FUZZ_SKIP_BUILD=1 runs what is built, so that two runs may share a build.
set -euo pipefail
build="${1:-build-fuzz}"
seconds="${2:-600}"
shift $(($# < 2 ? $# : 2))
targets=("$@")
if [ "${#targets[@]}" -eq 0 ]; then
  targets=(envelope macho plist xkb desktop_entry feed sway_ipc)
fi
runs="${FUZZ_RUNS:-10000000}"
here="$(cd "$(dirname "$0")" && pwd)"

if [ "${FUZZ_SKIP_BUILD:-0}" != 1 ]; then
  CC=clang CXX=clang++ cmake -S "$here/.." -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVEXILO_FUZZ=ON >/dev/null
  cmake --build "$build" -j2 --target vexilo-release "${targets[@]/%/_fuzzer}"
fi

envelope_seeds() {
  local work="$1" manifest name mode
  if [ ! -f "$work/key.pem" ]; then
    "$build/vexilo-release" keygen --out "$work/key.pem" >/dev/null
  fi
  for manifest in "$here"/seeds/envelope/*.json; do
    name="$(basename "$manifest" .json)"
    mode=()
    if [[ "$name" == manual* ]]; then
      mode=(--manual)
    fi
    "$build/vexilo-release" sign --key "$work/key.pem" "${mode[@]}" "$manifest" \
      >"$work/seeds/$name.envelope"
  done
}

# name, dictionary, largest input; then what runs the fuzzer (an environment).
settings() {
  case "$1" in
    envelope) echo "envelope.dict 1100000" ;;
    macho) echo "macho.dict 65536" ;;
    plist) echo "plist.dict 16384" ;;
    xkb) echo "xkb.dict 4096" ;;
    desktop_entry) echo "desktop_entry.dict 4096" ;;
    feed) echo "envelope.dict 16384" ;;
    sway_ipc) echo "sway_ipc.dict 65536" ;;
    *)
      echo "fuzz/run.sh: unknown target $1" >&2
      exit 2
      ;;
  esac
}

run() {
  local name="$1" dict max_len
  read -r dict max_len <<<"$(settings "$name")"
  local work="$build/fuzz-work/$name"
  mkdir -p "$work/corpus" "$work/seeds"
  local launch=()
  case "$name" in
    envelope)
      envelope_seeds "$work"
      launch=(env VEXILO_FUZZ_KEY="$work/key.pem")
      ;;
  esac
  local corpora=("$work/corpus" "$work/seeds" "$here/seeds/$name")
  if [ -d "$here/regressions/$name" ]; then
    corpora+=("$here/regressions/$name")
  fi
  echo "fuzz target=$name seconds=$seconds runs=$runs log=$work/log"
  "${launch[@]}" "$build/fuzz/${name}_fuzzer" \
    -max_total_time="$seconds" -runs="$runs" -max_len="$max_len" -rss_limit_mb=4096 \
    -dict="$here/$dict" -artifact_prefix="$work/" -print_final_stats=1 \
    "${corpora[@]}" 2>&1 | tee "$work/log" | tail -n 25
  return "${PIPESTATUS[0]}"
}

for target in "${targets[@]}"; do
  settings "$target" >/dev/null
done
for target in "${targets[@]}"; do
  run "$target"
done
