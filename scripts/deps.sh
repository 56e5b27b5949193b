#!/usr/bin/env bash
# Makes sure the Debian packages of the named groups are installed:
#   scripts/deps.sh [run] [test] [bench] [windows] [package] [windows-build]
#   (no group: all but windows-build)
#   run      building and running the program
#   test     the tests: Qt Test, XTest, private X servers, the selection reader, validators
#   bench    the whole-program benchmarks and their peer, gpick
#   windows  cross-building the Win32 backends and running their tests under Wine
#   package  making the .deb and checking it (make package, make lint)
#   windows-build  (also --windows) make windows and make test-windows: the cross compiler,
#            the tools that build the static Qt from Debian's source (which needs the host
#            Qt of the same version), the icon, the installer and Wine
# As root it installs what is missing with apt-get; otherwise it names them and fails.
# --with-extra P... adds packages to whatever the groups name.
set -eu

declare -A group=(
  [run]="cmake g++ make pkg-config qt6-base-dev qt6-qpa-plugins libgl-dev
         libxcb1-dev libxcb-xinput-dev libxcb-shm0-dev
         fonts-dejavu-core fonts-liberation fonts-paratype"
  [test]="libqt6test6 libxcb-xtest0-dev xvfb xauth xclip xserver-xephyr x11-xserver-utils
          locales appstream desktop-file-utils man-db"
  [bench]="python3-xlib gpick"
  [windows]="g++-mingw-w64-x86-64-posix wine wine64"
  [package]="dpkg-dev file debhelper lintian"
  [windows-build]="g++-mingw-w64-x86-64-posix ninja-build dpkg-dev qt6-base-dev
                   librsvg2-bin icoutils nsis wine wine64 xvfb"
)

chosen=()
extra=()
while [ $# -gt 0 ]; do
  case $1 in
    --with-extra) shift; extra+=("$@"); break ;;
    run | test | bench | windows | package | windows-build) chosen+=("$1") ;;
    --windows) chosen+=(windows-build) ;;
    *) echo "deps.sh: unknown group $1 (run, test, bench, windows, package, windows-build)" >&2
       exit 2 ;;
  esac
  shift
done
[ ${#chosen[@]} -eq 0 ] && chosen=(run test bench windows package)

packages=()
for g in "${chosen[@]}"; do
  read -r -a names <<<"$(echo ${group[$g]})"
  packages+=("${names[@]}")
done
packages+=("${extra[@]}")

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "Missing Debian packages: ${missing[*]}" >&2
  echo "Install them with: sudo apt-get install ${missing[*]}" >&2
  exit 1
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
apt-get install -y -q --no-install-recommends "${missing[@]}"
