#!/usr/bin/env bash
# Installs the Debian packages that a make target needs, by group:
#   scripts/install-deps.sh run [test] [bench] [fuzz] [sanitize] [package]
# run:     building and running Vexilo (make run, make install)
# test:    the test suite (make test)
# bench:   the benchmarks (make bench)
# fuzz:    the libFuzzer build (make fuzz)
# sanitize: the sanitizer builds (make check-sanitize, make check-thread)
# package: the Debian package and its checks (make package)
# Without arguments it installs the run group. Idempotent: packages already
# present are left alone, and apt-get runs only when something is missing.
set -euo pipefail

run_packages=(
  cmake g++ make pkg-config
  libssl-dev libcurl4-openssl-dev nlohmann-json3-dev libplist-dev libicu-dev libacl1-dev
  qt6-base-dev qt6-qpa-plugins libx11-dev libxkbregistry-dev
  # GNOME's input sources through GSettings (GIO)
  libglib2.0-dev
  # the toolkit's Wayland plugin: the tray and windows on sway and Plasma
  qt6-wayland
  # the flag font
  fonts-noto-color-emoji
  # layout descriptions and their translations; the Russian locale for their tests
  xkb-data locales
)

test_packages=(
  libgtest-dev libgmock-dev
  # the compiler cache: the several builds of make test and CI share objects
  ccache
  # the loopback HTTPS server and its test certificates
  python3 openssl
  # a real X server, tray host and layouts, and screenshots of the tray;
  # keys and clicks through its XTEST extension; xrandr changes its screen
  xvfb xdotool trayer x11-xkb-utils imagemagick libxtst-dev x11-xserver-utils
  # a window manager that announces the focused window (_NET_ACTIVE_WINDOW),
  # for a layout per window
  openbox
  # menus read as a screen reader reads them: the accessibility bus and its
  # client library for the menu watcher
  at-spi2-core gir1.2-atspi-2.0 python3-gi
  # a StatusNotifierItem host: xfce4-panel's status tray on a private session
  # bus, with xfconfd holding the panel's settings
  xfce4-panel xfconf dbus-daemon
  # real Mach-O executables for the architecture check: clang's Apple targets
  # link with lld (ld64.lld); llvm gives llvm-lipo and llvm-objdump
  clang lld llvm
  # GLib's desktop-entry launcher, to check autostart entries as sessions read them;
  # its gdbus works the tray item's exported menu
  libglib2.0-bin
  # a real Wayland session: headless sway with swaybar as the tray host on a
  # session bus, and the virtual-keyboard test client's libraries
  sway dbus-daemon libwayland-dev libxkbcommon-dev
  # the installed tree, checked with the desktop's own tools
  desktop-file-utils appstream man-db
  # KDE Plasma's layout and shortcut services: KWin's Wayland compositor
  # (kwin_wayland --virtual) on a private session bus of our own dbus-daemon,
  # typed on through its fake-input protocol
  kwin-wayland dbus-daemon libwayland-dev plasma-wayland-protocols
  # GNOME Shell 43, headless on Wayland or inside Xvfb, on private buses:
  # dconf behind GSettings for its input sources, the AppIndicator extension
  # that hosts StatusNotifierItems in its top bar, and IBus, without which
  # GNOME never records a switch in mru-sources; GIO for the tests' own
  # calls to mutter's remote-desktop service and the tray's watcher
  gnome-shell gnome-shell-extension-appindicator dconf-cli dconf-service
  dconf-gsettings-backend gsettings-desktop-schemas ibus libglib2.0-dev
)

bench_packages=(
  # the download benchmark's yardstick
  curl
  # synthetic clicks for the menu benchmark
  libxtst-dev
)

fuzz_packages=(
  # clang with libFuzzer and the sanitizer runtimes; lld and llvm-lipo make
  # the Mach-O seeds
  clang libclang-rt-dev lld llvm
)

sanitize_packages=(
  ccache
  # clang and its sanitizer runtimes; llvm-symbolizer (llvm) names the
  # functions and lines in a report
  clang libclang-rt-dev llvm
)

package_packages=(
  # dpkg-shlibdeps for the package's dependencies, and the package check
  dpkg-dev lintian
)

groups=("$@")
if [ "${#groups[@]}" -eq 0 ]; then
  groups=(run)
fi

packages=()
for group in "${groups[@]}"; do
  case "$group" in
    run) packages+=("${run_packages[@]}") ;;
    test) packages+=("${test_packages[@]}") ;;
    bench) packages+=("${bench_packages[@]}") ;;
    fuzz) packages+=("${fuzz_packages[@]}") ;;
    sanitize) packages+=("${sanitize_packages[@]}") ;;
    package) packages+=("${package_packages[@]}") ;;
    *)
      echo "install-deps.sh: unknown group $group (run, test, bench, fuzz, sanitize, package)" >&2
      exit 2
      ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$p")
  fi
done

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  sudo="sudo"
fi

if [ "${#missing[@]}" -ne 0 ]; then
  echo "installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# glibc reads translations only for a locale that has been generated.
if ! locale -a 2>/dev/null | grep -qx 'ru_RU\.utf8'; then
  echo "generating the ru_RU.UTF-8 locale"
  $sudo sed -i 's/^# *\(ru_RU\.UTF-8 UTF-8\)/\1/' /etc/locale.gen
  grep -qx 'ru_RU.UTF-8 UTF-8' /etc/locale.gen || echo 'ru_RU.UTF-8 UTF-8' | $sudo tee -a /etc/locale.gen >/dev/null
  $sudo locale-gen
fi
