#!/usr/bin/env bash
# Peak resident memory of the release tool's bundle checks on inputs built to
# make them hold much: a bundle with one directory of 1,000,000 names
# (bundle-digest and validate-bundle, both refused at the 50,000 limit), a
# universal file of 100 MB announcing 5,000,000 slices (macho-check,
# malformed), and a sound one of 260 MB whose 5,000,000 slices all fit
# (macho-check, ok, with the time it takes), beside the 50,000-entry bundle
# that is within the limits.
#
#   bench/hostile.sh BUILD_DIR      prints one line of key=value pairs (figure
#                                   and verdict of each run).
set -euo pipefail
build="$(cd "${1:-build}" && pwd)"
tool="$build/vexilo-release"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

python3 - "$work" <<'PY'
import os, struct, sys
work = sys.argv[1]
# Names of 200 bytes, long enough that a listing held whole weighs what the
# names do.
for name, count in (("Wide.app", 1_000_000), ("Within.app", 49_998)):
    folder = os.path.join(work, name, "Contents")
    os.makedirs(folder)
    for i in range(count):
        path = os.path.join(folder, f"{i:07d}".ljust(200, "n"))
        os.close(os.open(path, os.O_CREAT | os.O_WRONLY, 0o644))
# Every entry names the same 32 bytes behind the table: nothing but the
# overlap, found only once the whole table is read, is wrong.
count = 5_000_000
table_end = 8 + 20 * count
entry = struct.pack(">5I", 0x0100000C, 0, table_end, 32, 0)
with open(os.path.join(work, "fat"), "wb") as f:
    f.write(struct.pack(">2I", 0xCAFEBABE, count))
    f.write(entry * count)
    f.write(struct.pack(">8I", 0xFEEDFACF, 0x0100000C, 0, 2, 0, 0, 0, 0))
# Each entry with a bare executable header of its own processor, arm64 the
# last: every rule holds, so the whole table is read, sorted and checked.
with open(os.path.join(work, "fat_fits"), "wb") as f:
    f.write(struct.pack(">2I", 0xCAFEBABE, count))
    cpus = [0x0200_0000 + i for i in range(count - 1)] + [0x0100000C]
    f.write(b"".join(struct.pack(">5I", cpu, 0, table_end + 32 * i, 32, 0)
                     for i, cpu in enumerate(cpus)))
    f.write(b"".join(struct.pack(">8I", 0xFEEDFACF, cpu, 0, 2, 0, 0, 0, 0) for cpu in cpus))
PY
chmod -R go-w "$work"/*.app

# validate-bundle only walks a bundle once the envelope is good: a release
# of a small bundle, signed here with a key made for the purpose.
origin="$(sed -n 's/.*updateOrigin = "\(.*\)";/\1/p' "$build/generated/TrustAnchor.cpp")"
mkdir -p "$work/Small.app/Contents"
head -c 1000 /dev/urandom >"$work/image.dmg"
chmod -R go-w "$work/Small.app"
"$tool" keygen --out "$work/key.pem" >/dev/null
public="$("$tool" public-key "$work/key.pem")"
"$tool" manifest --image "$work/image.dmg" --bundle "$work/Small.app" --version 2.8 --build 37 \
  --min-os 5.10 --url "$origin/a.dmg" >"$work/manifest.json"
"$tool" sign --key "$work/key.pem" "$work/manifest.json" >"$work/envelope.json"

# Peak resident memory in MiB of one run, and its verdict on standard output.
measure() {
  local name="$1"
  shift
  /usr/bin/time -o "$work/time" -f '%M' "$@" >"$work/out" 2>/dev/null || true
  printf '%s_peak_rss_mib=%s %s_verdict=%s ' "$name" "$(( $(tail -1 "$work/time") / 1024 ))" \
    "$name" "$(head -1 "$work/out" | cut -c1-64 | tr ' ' _)"
}
measure digest_50k "$tool" bundle-digest "$work/Within.app"
measure digest_1M_names "$tool" bundle-digest "$work/Wide.app"
measure validate_1M_names "$tool" validate-bundle --public-key "$public" "$work/envelope.json" \
  "$work/Wide.app"
measure macho_5M_slices "$tool" macho-check --arch arm64 "$work/fat"
measure macho_5M_slices_fit "$tool" macho-check --arch arm64 "$work/fat_fits"
printf 'macho_5M_slices_fit_seconds=%s ' "$(
  /usr/bin/time -f '%e' "$tool" macho-check --arch arm64 "$work/fat_fits" 2>&1 >/dev/null | tail -1)"
echo
