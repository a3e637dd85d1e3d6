#!/usr/bin/env bash
# The bundle checks of the release tool beside the standard tools that do
# the same reading, each pair measured side by side in one run:
#   - bundle-digest of a bundle with two 256 MiB files vs cat | openssl dgst
#   - bundle-digest of 50,000 small files (1-16 KiB) vs find | xargs sha256sum
#   - macho-check of a 100 MiB universal executable vs llvm-objdump
# and the peak resident memory of the 50,000-file digest.
#
#   bench/bundle.sh BUILD_DIR      BUNDLE_RUNS (default 7) sets the runs per command.
set -euo pipefail
build="$(cd "${1:-build}" && pwd)"
runs="${BUNDLE_RUNS:-7}"
here="$(cd "$(dirname "$0")" && pwd)"
tool="$build/vexilo-release"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

lipo="$("$here/../scripts/first-tool.sh" llvm-lipo llvm-lipo-16 llvm-lipo-15 llvm-lipo-14)"
objdump="$("$here/../scripts/first-tool.sh" llvm-objdump llvm-objdump-16 llvm-objdump-15 llvm-objdump-14)"

# Both commands run alternately, after one warm-up run each (page cache
# warm for both), so that a change in the machine's load falls on both alike.
# Printed: the median wall time of each and their ratio (ours first), and the
# same for the processor time (user + system of all the command's
# processes): on a shared, loaded machine a two-process pipeline gets two
# shares of the processors, so both figures count.
compare() {
  python3 - "$runs" "$@" <<'PY'
import resource, statistics, subprocess, sys, time
runs, name, commands = int(sys.argv[1]), sys.argv[2], sys.argv[3:5]

def once(command):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    subprocess.run(["bash", "-c", command], check=True, stdout=subprocess.DEVNULL)
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return wall, (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)

for command in commands:
    once(command)
walls, cpus = [[], []], [[], []]
for _ in range(runs):
    for i, command in enumerate(commands):
        wall, cpu = once(command)
        walls[i].append(wall)
        cpus[i].append(cpu)
ours, theirs = (statistics.median(w) for w in walls)
ours_cpu, theirs_cpu = (statistics.median(c) for c in cpus)
print(f"{name}_ours_s={ours:.4f} {name}_theirs_s={theirs:.4f} {name}_ratio={ours / theirs:.2f} "
      f"{name}_ours_cpu_s={ours_cpu:.4f} {name}_theirs_cpu_s={theirs_cpu:.4f} "
      f"{name}_cpu_ratio={ours_cpu / theirs_cpu:.2f}")
PY
}

# Two 256 MiB files of random bytes.
big="$work/Big.app"
mkdir -p "$big/Contents"
for name in a b; do
  head -c 268435456 /dev/urandom >"$big/Contents/$name"
done
chmod -R go-w "$big"
compare digest_2x256MiB "$tool bundle-digest $big" \
  "cat $big/Contents/a $big/Contents/b | openssl dgst -sha256"
# The same reading and hashing in one process, for reference.
compare digest_2x256MiB_vs_one_process "$tool bundle-digest $big" \
  "openssl dgst -sha256 $big/Contents/a $big/Contents/b"

# 49,998 files of 1 to 16 KiB: with the root and Contents, 50,000 entries.
many="$work/Many.app"
python3 - "$many" <<'PY'
import os, random, sys
root = sys.argv[1]
random.seed(7)
for i in range(50):
    folder = os.path.join(root, "Contents", f"{i:02d}")
    os.makedirs(folder)
count = 49_998 - 50
for i in range(count):
    with open(os.path.join(root, "Contents", f"{i % 50:02d}", f"f{i}"), "wb") as f:
        f.write(random.randbytes(random.randint(1024, 16384)))
PY
chmod -R go-w "$many"
"$tool" bundle-digest "$many" >/dev/null || { echo "the 50,000-entry bundle is refused" >&2; exit 1; }
compare digest_50k_files "$tool bundle-digest $many" \
  "find $many -type f -print0 | xargs -0 sha256sum >/dev/null"
python3 - "$tool" "$many" <<'PY'
import resource, subprocess, sys
subprocess.run([sys.argv[1], "bundle-digest", sys.argv[2]], check=True, stdout=subprocess.DEVNULL)
print(f"digest_50k_files_peak_rss_mib={resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss / 1024:.1f}")
PY

# Two executables of about 50 MiB each (a large constant table), joined.
printf '__attribute__((used)) static const char table[50u << 20] = {1};\nint start(void) { return table[7]; }\n' \
  >"$work/large.c"
for arch in x86_64 arm64; do
  clang --target="$arch-apple-macos13" -nostdlib -fuse-ld=lld -Wl,-e,_start -O1 \
    -o "$work/large-$arch" "$work/large.c"
done
"$lipo" -create "$work/large-x86_64" "$work/large-arm64" -output "$work/universal"
"$tool" macho-check --arch arm64 "$work/universal" >/dev/null
echo "macho_universal_mib=$(( $(stat -c %s "$work/universal") / 1048576 ))"
compare macho_check_100MiB "$tool macho-check --arch arm64 $work/universal" \
  "$objdump --macho --private-headers $work/universal >/dev/null"
