#!/usr/bin/env bash
# Installs a Vexilo package on a fresh Debian 12 and removes it again, as a
# user would, and proves that the removal leaves nothing behind:
#
#   sudo scripts/check-package-fresh.sh build/vexilo_2.7.3_amd64.deb
#
# A minimal bookworm made with debootstrap in a temporary folder (removed
# afterwards), completed with what every installed Debian 12 has and a
# minimal one lacks, installed with their recommendations as the installer
# does: systemd as init (with D-Bus, and the machine's /etc/machine-id) and
# ca-certificates. Without them autoremove would rightly keep what the
# package's dependencies pulled in and those recommend. It gets the package with `apt-get install ./<deb>`, which pulls its
# dependencies from the archive. Round one, on the bare system: the programs,
# the menu entry and icon, and launch at login as an ordinary user; then
# `apt-get purge` and `apt-get autoremove --purge`, and the file listing must
# be the one taken before the install. Round two, with Xvfb and man-db (the
# desktop's and the reader's tools) already present: the manual pages and
# one start of the indicator on an X server, and again the same listing after
# the removal. Exit status 0 when all holds, 1 on any failure or difference.
#
# Needs root, debootstrap and the network. Settings, from the environment:
#   MIRROR       the Debian mirror (http://deb.debian.org/debian)
#   CACHE_DIR    a folder that keeps the downloaded packages between runs;
#                apt still checks each one against the archive's signed lists
#   WORK_PARENT  where the temporary system goes (/var/tmp)
set -euo pipefail

if [ "$#" -ne 1 ] || [ ! -f "$1" ]; then
  echo "usage: $0 vexilo_<version>_<arch>.deb" >&2
  exit 2
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "check-package-fresh: needs root (debootstrap, chroot, mount)" >&2
  exit 2
fi
command -v debootstrap >/dev/null || {
  echo "check-package-fresh: debootstrap is missing (apt-get install debootstrap)" >&2
  exit 2
}

deb="$(realpath "$1")"
deb_name="$(basename "$deb")"
mirror="${MIRROR:-http://deb.debian.org/debian}"
user=vexilo-user
started=$SECONDS

work="$(mktemp -d "${WORK_PARENT:-/var/tmp}/vexilo-fresh-deb12.XXXXXX")"
root="$work/root"
pids=()

step() { printf '\n== %s (%ds)\n' "$*" "$((SECONDS - started))"; }
fail() {
  echo "check-package-fresh: FAILED: $*" >&2
  exit 1
}
in_root() { chroot "$root" "$@"; }
# The user's own environment, as a login would give it: no trace of ours.
as_user() {
  chroot --userspec="$user:$user" "$root" env -i HOME="/home/$user" USER="$user" \
    LOGNAME="$user" PATH=/usr/local/bin:/usr/bin:/bin LANG=C.UTF-8 "$@"
}

cleanup() {
  local status=$?
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  # Deepest mounts first; the folder is removed only once nothing is mounted
  # below it, so that a stuck mount can never let rm reach the host's files.
  local mounts
  mounts="$(findmnt -rn -o TARGET | grep -F "$root/" | sort -r || true)"
  if [ -n "$mounts" ]; then
    while read -r m; do umount "$m" || umount -l "$m" || true; done <<<"$mounts"
  fi
  if findmnt -rn -o TARGET | grep -qF "$root/"; then
    echo "check-package-fresh: still mounted below $root; left in place" >&2
  else
    rm -rf --one-file-system "$work"
  fi
  printf '\ncheck-package-fresh: %s in %ds\n' \
    "$([ "$status" -eq 0 ] && echo passed || echo failed)" "$((SECONDS - started))"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Every path on the system with its type, except what apt and dpkg keep as
# their own records (package lists and caches, status backups, logs),
# scratch space, the test user's home, which the user owns, and man-db's
# cache (formatted pages of whatever was read, which its daily job expires).
listing() {
  (cd "$root" && find . -xdev \
    \( -path ./proc -o -path ./sys -o -path ./dev -o -path ./run -o -path ./tmp -o -path ./var/tmp \
       -o -path ./var/log -o -path ./var/lib/apt/lists -o -path ./var/cache/apt \
       -o -path ./var/lib/apt/extended_states -o -path ./var/lib/dpkg/status-old \
       -o -path ./var/cache/debconf/config.dat-old -o -path ./var/cache/debconf/templates.dat-old \
       -o -path ./var/cache/man -o -path ./home/$user \) -prune -o -printf '%y %p\n' | LC_ALL=C sort)
}

compare() {
  local before="$1" after="$2"
  if ! diff -u "$before" "$after" >"$work/listing.diff"; then
    echo "-- different paths (before -> after removal):"
    grep '^[-+][^-+]' "$work/listing.diff" | head -n 100
    fail "the removal left the system different from before the install"
  fi
  echo "same $(wc -l <"$before") paths before the install and after the removal"
}

install_and_remove_checks() {
  step "apt-get install -y ./$deb_name"
  cp "$deb" "$root/tmp/$deb_name"
  in_root apt-get install -y "./tmp/$deb_name" >"$work/install.log" 2>&1 ||
    { tail -n 30 "$work/install.log"; fail "apt-get install"; }
  grep -E '^([0-9]+ upgraded|Need to get|After this operation|Setting up vexilo|[EW]:)' "$work/install.log"
  in_root dpkg-query -W -f='${Package} ${Version} ${Architecture} ${Status}\n' vexilo
  in_root dpkg -L vexilo | sort >"$work/package-files"
  echo "$(wc -l <"$work/package-files") paths in the package"
}

remove() {
  step "apt-get purge -y vexilo; apt-get autoremove --purge -y"
  in_root apt-get purge -y vexilo 2>&1 | grep -E '^(Removing|Purging|[0-9]+ upgraded)' | tail -n 3
  in_root apt-get autoremove --purge -y 2>&1 | grep -E '^[0-9]+ upgraded'
  rm -f "$root/tmp/$deb_name"
  if [ -n "$cache" ]; then
    find "$root/var/cache/apt/archives" -maxdepth 1 -name '*.deb' -exec cp -u -t "$cache/apt/" {} +
  fi
  if in_root dpkg-query -W vexilo >/dev/null 2>&1; then
    fail "dpkg still knows vexilo: $(in_root dpkg-query -W -f='${Status}' vexilo)"
  fi
  local left=0
  while read -r path; do
    [ "$path" = /. ] && continue
    # Directories such as /usr/bin belong to other packages as well.
    if [ -e "$root$path" ] && [ ! -d "$root$path" ]; then
      echo "left: $path"
      left=1
    fi
  done <"$work/package-files"
  [ "$left" -eq 0 ] || fail "files of the package remain"
}

cache_args=()
cache=""
if [ -n "${CACHE_DIR:-}" ]; then
  mkdir -p "$CACHE_DIR/debootstrap" "$CACHE_DIR/apt"
  cache="$(realpath "$CACHE_DIR")"
  cache_args=(--cache-dir="$cache/debootstrap")
fi
step "debootstrap --variant=minbase bookworm ($mirror)"
debootstrap --variant=minbase "${cache_args[@]}" bookworm "$root" "$mirror" \
  >"$work/debootstrap.log" 2>&1 ||
  { tail -n 20 "$work/debootstrap.log"; fail "debootstrap"; }
tail -n 1 "$work/debootstrap.log"

# A fresh installation also has the updates and the security archive.
cat >"$root/etc/apt/sources.list" <<EOF
deb $mirror bookworm main
deb $mirror bookworm-updates main
deb http://deb.debian.org/debian-security bookworm-security main
EOF
cp /etc/resolv.conf "$root/etc/resolv.conf"
# Packages' scripts must not start services inside the chroot.
printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
chmod 755 "$root/usr/sbin/policy-rc.d"
mount -t proc proc "$root/proc"
mount -t tmpfs -o mode=1777 shm "$root/dev/shm"
mount -t devpts -o newinstance,ptmxmode=0666,mode=0620 devpts "$root/dev/pts"
if [ -n "$cache" ]; then
  find "$cache/apt" -name '*.deb' -exec cp -t "$root/var/cache/apt/archives/" {} +
fi
export DEBIAN_FRONTEND=noninteractive LC_ALL=C.UTF-8
unset LANG LANGUAGE
in_root apt-get update -q 2>&1 | tail -n 1
in_root apt-get upgrade -y -q 2>&1 | grep -E '^[0-9]+ upgraded'
in_root apt-get install -y -q systemd-sysv ca-certificates 2>&1 | grep -E '^[0-9]+ upgraded'
in_root useradd --create-home --shell /bin/bash "$user"
in_root cat /etc/debian_version
in_root install -d -m 0700 -o "$user" -g "$user" "/run/user-$user"

# ---- Round one: the bare system.
listing >"$work/before-1"
install_and_remove_checks

step "the installed programs"
as_user vexilo --version
as_user vexilo-release --version
target="$(in_root readlink -f /usr/bin/vexilo)"
echo "/usr/bin/vexilo -> $target"
[ "$target" = /usr/lib/vexilo/Vexilo.app/Contents/MacOS/Vexilo ] || fail "vexilo resolves to $target"

step "the menu entry and the icon"
entry="$(grep -E '^/usr/share/applications/.*\.desktop$' "$work/package-files")" ||
  fail "no desktop entry in the package"
echo "$entry:"
grep -E '^(Name|Name\[ru\]|Exec|TryExec|Icon|Categories|Terminal)=' "$root$entry"
icon="$(sed -n 's/^Icon=//p' "$root$entry")"
for size in 16x16 22x22 24x24 32x32 48x48 64x64 128x128 256x256; do
  [ -f "$root/usr/share/icons/hicolor/$size/apps/$icon.png" ] || fail "no $size icon"
done
[ -f "$root/usr/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "no scalable icon"
echo "icon $icon: 8 PNG sizes and SVG in /usr/share/icons/hicolor"
exec_program="$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$root$entry")"
[ -x "$root$exec_program" ] || fail "the entry's Exec names $exec_program, which is missing"

step "launch at login, as $user"
as_user vexilo --enable-login
autostart="/home/$user/.config/autostart/$(basename "$entry")"
[ -f "$root$autostart" ] || fail "no autostart entry at $autostart"
echo "$autostart:"
grep -E '^(Exec|TryExec|X-GNOME-Autostart-enabled|Hidden)=' "$root$autostart" || true
login_program="$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$root$autostart" | tr -d '"')"
[ "$login_program" = /usr/lib/vexilo/Vexilo.app/Contents/MacOS/Vexilo ] ||
  fail "the login item starts $login_program, not the installed program"
as_user vexilo --autostart-status
as_user vexilo --disable-login
[ ! -e "$root$autostart" ] || fail "--disable-login left $autostart"
as_user vexilo --autostart-status

remove
step "round one: the file listing"
listing >"$work/after-1"
compare "$work/before-1" "$work/after-1"

# ---- Round two: with an X server and the manual reader.
step "apt-get install -y xvfb man-db"
in_root apt-get install -y -q --no-install-recommends xvfb man-db 2>&1 | grep -E '^[0-9]+ upgraded'
listing >"$work/before-2"
install_and_remove_checks

step "the manual pages"
in_root man -w vexilo vexilo-release
in_root env MANWIDTH=80 man vexilo 2>&1 | head -n 8
in_root env MANWIDTH=80 man -l /usr/share/man/man1/vexilo-release.1.gz 2>&1 | head -n 4
[ "$(in_root env MANWIDTH=80 man vexilo 2>/dev/null | wc -l)" -gt 20 ] || fail "vexilo(1) is empty"

step "the indicator on an X server, as $user"
# The server picks a free display: the abstract X socket is shared with the
# host's network namespace, where other servers may run.
chroot --userspec="$user:$user" "$root" Xvfb -displayfd 3 -nolisten tcp -screen 0 1024x768x24 \
  3>"$work/display" >"$work/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { cat "$work/xvfb.log"; fail "Xvfb did not start"; }
display=":$(head -n 1 "$work/display")"
echo "Xvfb on $display"
as_user DISPLAY="$display" XDG_RUNTIME_DIR="/run/user-$user" vexilo >"$work/indicator.out" 2>&1 &
indicator=$!
pids+=($indicator)
log="$root/home/$user/Library/Logs/Vexilo.log"
for _ in $(seq 300); do
  grep -q '^.* flag ' "$log" 2>/dev/null && break
  kill -0 "$indicator" 2>/dev/null || break
  sleep 0.1
done
grep -q ' flag ' "$log" 2>/dev/null || {
  cat "$work/indicator.out" "$log" 2>/dev/null
  fail "the indicator logged no flag"
}
grep -E ' (started pid=|flag )' "$log" | head -n 3
kill -TERM "$indicator"
wait "$indicator" || true
kill -TERM "${pids[0]}"
wait "${pids[0]}" 2>/dev/null || true
pids=()
echo "indicator output:"
cat "$work/indicator.out"

remove
step "round two: the file listing"
listing >"$work/after-2"
compare "$work/before-2" "$work/after-2"
