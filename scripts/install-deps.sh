#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing Vexilo need.
# Idempotent: packages already present are left alone, and apt-get runs only
# when something is missing.
set -euo pipefail

packages=(
  # toolchain
  cmake g++ make pkg-config
  # libraries
  libssl-dev libcurl4-openssl-dev nlohmann-json3-dev libplist-dev libicu-dev libacl1-dev
  qt6-base-dev qt6-qpa-plugins libx11-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev python3 openssl curl
  xvfb xdotool trayer x11-xkb-utils x11-utils xauth dbus-x11 imagemagick hyperfine
  # GLib's desktop-entry launcher, to check autostart entries as sessions read them
  libglib2.0-bin
  # fuzzing (make fuzz): clang with libFuzzer and the sanitizer runtimes
  clang libclang-rt-dev
  # real Mach-O executables for the architecture check: clang's Apple targets
  # link with lld (ld64.lld); llvm gives llvm-lipo and llvm-objdump
  lld llvm
  # the flag font
  fonts-noto-color-emoji
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -eq 0 ]; then
  exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  sudo="sudo"
fi
echo "installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
