#!/usr/bin/env bash
# Makes sure the Debian packages the build and the tests need are installed.
# As root it installs what is missing with apt-get; otherwise it names them and fails.
set -eu

packages=(
  cmake g++ make pkg-config dpkg-dev file appstream desktop-file-utils
  qt6-base-dev qt6-qpa-plugins libqt6test6 libgl-dev locales
  libxcb1-dev libxcb-xinput-dev libxcb-shm0-dev libxcb-xtest0-dev
  xvfb xauth xclip xserver-xephyr x11-xserver-utils fonts-dejavu-core fonts-liberation
  g++-mingw-w64-x86-64-posix wine wine64
)
# The Debian package: the font it depends on, its build (make package) and its checks
# (make lint, the manual page's test).
packages+=(
  fonts-paratype
  debhelper lintian man-db
)
# The Windows group (`make windows`, `make test-windows`): the cross compiler, the tools
# that build the static Qt from Debian's source (which needs the host Qt of the same
# version), the icon, the installer and Wine.
windows_packages=(
  g++-mingw-w64-x86-64-posix ninja-build dpkg-dev qt6-base-dev
  librsvg2-bin icoutils nsis wine wine64 xvfb
)
[ "${1:-}" = "--windows" ] && shift && packages+=("${windows_packages[@]}")
# The Wayland backend (Mutter's screencast read through PipeWire, Qt D-Bus) and its tests on
# a private headless GNOME session (mutter, XWayland, PipeWire, a native Qt Wayland window).
wayland_packages=(
  libpipewire-0.3-dev libxcb-randr0-dev
  dbus dbus-bin mutter xwayland pipewire pipewire-bin wireplumber libspa-0.2-modules qt6-wayland
  libglib2.0-bin
)
packages+=("${wayland_packages[@]}")
[ "${1:-}" = "--with-extra" ] && shift && packages+=("$@")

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
