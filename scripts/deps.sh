#!/usr/bin/env bash
# Makes sure the Debian packages of the named groups are installed:
#   scripts/deps.sh [run] [test] [bench] [windows] [package]   (no group: all of them)
#   run      building and running the program
#   test     the tests: Qt Test, XTest, private X servers, the selection reader, validators
#   bench    the whole-program benchmarks and their peer, gpick
#   windows  cross-building the Win32 backends and running their tests under Wine
#   package  making the .deb
# As root it installs what is missing with apt-get; otherwise it names them and fails.
# --with-extra P... adds packages to whatever the groups name.
set -eu

declare -A group=(
  [run]="cmake g++ make pkg-config qt6-base-dev qt6-qpa-plugins libgl-dev
         libxcb1-dev libxcb-xinput-dev libxcb-shm0-dev fonts-dejavu-core fonts-liberation"
  [test]="libqt6test6 libxcb-xtest0-dev xvfb xauth xclip appstream desktop-file-utils"
  [bench]="python3-xlib gpick"
  [windows]="g++-mingw-w64-x86-64-posix wine wine64"
  [package]="dpkg-dev file"
)

chosen=()
extra=()
while [ $# -gt 0 ]; do
  case $1 in
    --with-extra) shift; extra+=("$@"); break ;;
    run | test | bench | windows | package) chosen+=("$1") ;;
    *) echo "deps.sh: unknown group $1 (run, test, bench, windows, package)" >&2; exit 2 ;;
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
