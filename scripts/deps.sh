#!/usr/bin/env bash
# Makes sure the Debian packages of the named groups are installed:
#   scripts/deps.sh [--dry-run] [run] [test] [bench] [windows] [package]
#                                                            (no group: all of them)
#   run      building and running the program (`make run`, and every build), with the
#            windows' fonts; the Wayland backend's PipeWire and RandR (Qt D-Bus comes with
#            qt6-base-dev), and the Wayland client library and KWin's protocols for KDE
#            Plasma's session
#   test     building and running the tests (`make build` and `make test` with the tests,
#            `make test-sanitize`): the format check, Qt Test, XTest, private X servers (Xvfb,
#            a resizable Xephyr, xrandr), the selection reader, the locales, the validators
#            of the desktop entry, metainfo, changelog and manual page, the private headless
#            GNOME session (session bus, Mutter, XWayland, PipeWire, WirePlumber, a native Qt
#            Wayland window, gdbus) and the private headless KWin session (KWin's Wayland
#            compositor)
#   bench    the whole-program benchmarks and their peer, gpick
#   windows  the Windows program and the Win32 tests (`make windows`, `make test-windows`,
#            `win32_backend` of `make test`): the cross compiler, the tools that build the
#            static Qt from Debian's source (which needs the host Qt of the same version), the
#            icon, the installer, Wine and the X server for Wine's windows
#   package  making and checking the .deb (`make package`, `make lint`)
# As root it installs what is missing with apt-get; otherwise it names them and fails.
# --dry-run names the groups' packages and those missing, and installs nothing.
# --with-extra P... adds packages to whatever the groups name.
set -eu

declare -A group=(
  [run]="cmake g++ make pkg-config qt6-base-dev qt6-qpa-plugins libgl-dev
         libxcb1-dev libxcb-xinput-dev libxcb-shm0-dev libxcb-randr0-dev libxcb-sync-dev
         libpipewire-0.3-dev libwayland-dev plasma-wayland-protocols
         fonts-dejavu-core fonts-liberation fonts-paratype"
  [test]="clang-format libqt6test6 libxcb-xtest0-dev xvfb xauth xclip xserver-xephyr x11-xserver-utils
          locales appstream desktop-file-utils dpkg-dev man-db
          dbus dbus-bin mutter xwayland pipewire pipewire-bin wireplumber libspa-0.2-modules
          qt6-wayland libglib2.0-bin at-spi2-core kwin-wayland"
  [bench]="python3-xlib gpick"
  [windows]="cmake make ninja-build dpkg-dev qt6-base-dev g++-mingw-w64-x86-64-posix
             librsvg2-bin icoutils nsis wine wine64 xvfb"
  # dpkg-buildpackage asks for build-essential itself.
  [package]="build-essential dpkg-dev file debhelper lintian man-db"
)

chosen=()
extra=()
dry_run=
while [ $# -gt 0 ]; do
  case $1 in
    --with-extra) shift; extra+=("$@"); break ;;
    --dry-run) dry_run=1 ;;
    run | test | bench | windows | package) chosen+=("$1") ;;
    *) echo "deps.sh: unknown group $1 (run, test, bench, windows, package)" >&2; exit 2 ;;
  esac
  shift
done
[ ${#chosen[@]} -eq 0 ] && chosen=(run test bench windows package)

# Each package once, however many of the chosen groups name it.
packages=()
declare -A named=()
for p in $(for g in "${chosen[@]}"; do echo ${group[$g]}; done) "${extra[@]}"; do
  [ -n "${named[$p]:-}" ] && continue
  named[$p]=1
  packages+=("$p")
done

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing+=("$p")
done
if [ -n "$dry_run" ]; then
  echo "Groups: ${chosen[*]}"
  echo "Packages: ${packages[*]}"
  echo "Missing: ${missing[*]:-none}"
  exit 0
fi
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "Missing Debian packages: ${missing[*]}" >&2
  echo "Install them with: sudo apt-get install ${missing[*]}" >&2
  exit 1
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -q -o DPkg::Lock::Timeout=600
apt-get install -y -q -o DPkg::Lock::Timeout=600 --no-install-recommends "${missing[@]}"
