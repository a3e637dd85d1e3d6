#!/usr/bin/env bash
# Prints the first of the named programs that is on PATH (Debian installs
# some LLVM tools only with a version suffix); fails naming them all.
for name in "$@"; do
  if command -v "$name" >/dev/null; then
    echo "$name"
    exit 0
  fi
done
echo "missing one of: $*" >&2
exit 1
