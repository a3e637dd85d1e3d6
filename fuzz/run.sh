#!/usr/bin/env bash
# Builds the fuzzers with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) and runs each for a given number of seconds:
# first the envelope fuzzer, then the Mach-O fuzzer, then sway's IPC.
#   fuzz/run.sh [BUILD_DIR] [SECONDS]
# The envelope campaign's key is made once per build directory by
# vexilo-release keygen; the seed manifests are signed with it, so that the
# seeds are valid envelopes. The Mach-O seeds are real executables made here
# with clang and lld for both processors, and a universal file of the two.
set -euo pipefail
build="${1:-build-fuzz}"
seconds="${2:-600}"
here="$(cd "$(dirname "$0")" && pwd)"

CC=clang CXX=clang++ cmake -S "$here/.." -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVEXILO_FUZZ=ON >/dev/null
cmake --build "$build" -j2 --target envelope_fuzzer macho_fuzzer sway_ipc_fuzzer vexilo-release

envelope_seeds() {
  local work="$1" manifest name mode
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
}

macho_seeds() {
  local seeds="$1/seeds"
  local lipo
  lipo="$("$here/../scripts/first-tool.sh" llvm-lipo llvm-lipo-16 llvm-lipo-15 llvm-lipo-14)"
  for arch in x86_64 arm64; do
    clang --target="$arch-apple-macos13" -nostdlib -fuse-ld=lld -Wl,-e,_start -O1 \
      -o "$seeds/$arch" "$here/../tests/update_bundle/MachOSample.c"
  done
  "$lipo" -create "$seeds/x86_64" "$seeds/arm64" -output "$seeds/universal"
  # The linker marks x86_64 with a capability bit in the subtype; a copy with
  # the plain subtype reaches the accepting path for x86_64 too.
  cp "$seeds/x86_64" "$seeds/x86_64-plain"
  printf '\x03\x00\x00\x00' | dd of="$seeds/x86_64-plain" bs=1 seek=8 conv=notrunc status=none
}

# Frames of sway's replies and events, each after the byte that tells the
# fuzzer where to split the stream.
sway_ipc_seeds() {
  local seeds="$1/seeds" type payload name
  frame() {
    printf '\x07i3-ipc'
    python3 -c 'import struct,sys; p=sys.argv[2].encode(); sys.stdout.buffer.write(struct.pack("<II", len(p), int(sys.argv[1], 0)) + p)' "$1" "$2"
  }
  frame 100 '[{"identifier":"1:1:kbd","type":"keyboard","xkb_layout_names":["English (US)","Russian"],"xkb_active_layout_index":1}]' >"$seeds/inputs"
  frame 0x80000015 '{"change":"xkb_layout","input":{"type":"keyboard"}}' >"$seeds/event"
  frame 9 '{"config":"input type:keyboard {\n xkb_layout us,ua\n xkb_variant ,phonetic\n}\n"}' >"$seeds/config"
  frame 0 '[{"success":true},{"success":false,"error":"x"}]' >"$seeds/command"
}

run() {
  local name="$1" dict="$2" max_len="$3"
  shift 3
  local work="$build/fuzz-work/$name"
  mkdir -p "$work/corpus" "$work/seeds"
  "$name"_seeds "$work"
  "$@" "$build/fuzz/${name}_fuzzer" \
    -max_total_time="$seconds" -max_len="$max_len" -rss_limit_mb=4096 \
    -dict="$here/$dict" -artifact_prefix="$work/" -print_final_stats=1 \
    "$work/corpus" "$work/seeds"
}

run envelope envelope.dict 1100000 env VEXILO_FUZZ_KEY="$build/fuzz-work/envelope/key.pem"
run macho macho.dict 65536
run sway_ipc sway_ipc.dict 65536
