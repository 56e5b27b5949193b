#!/usr/bin/env bash
# The Windows build of Колорица, cross-built with mingw-w64 on Debian.
#   scripts/windows.sh qt                 the static cross Qt (cached; prints its prefix)
#   scripts/windows.sh build [dir]        Qt, then dir/kolorica.exe (default: build-windows)
#   scripts/windows.sh package [dir]      build, then the zip and the NSIS installer in dir
#
# Debian has no Qt for mingw-w64, so the Qt is built once from Debian's own qt6-base source
# (the version of the host Qt, whose tools and Qt6HostInfo the cross build uses) into
#   ${XDG_CACHE_HOME:-$HOME/.cache}/kolorica/qt-<version>-win64-<key>
# where the key is a hash of everything that shapes it: the source version, the configure
# options, the toolchain file and the cross compiler. It is built in a temporary folder and
# renamed into place when complete; a lock keeps two runs from building it at once.
# KOLORICA_CACHE moves the cache; JOBS sets the build jobs (default: the cores, at most 8).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cache=${KOLORICA_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/kolorica}
jobs=${JOBS:-$(nproc)}
[ "$jobs" -gt 8 ] && jobs=8
[ "$jobs" -lt 1 ] && jobs=1

say() { printf 'windows: %s\n' "$*" >&2; }
die() { say "$*"; exit 1; }

# ---------------------------------------------------------------------------------------
# The static Qt for 64-bit Windows.

multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)
host_cmake_dir=/usr/lib/$multiarch/cmake
qt_configure=(
  -release -static -xplatform win32-g++ -qt-host-path /usr
  -nomake examples -nomake tests
  -no-opengl -no-dbus -no-icu
  -qt-zlib -qt-pcre -qt-libpng -qt-libjpeg -qt-harfbuzz -qt-freetype
  -no-feature-sql -no-feature-network -no-feature-printsupport
)
# Debian's source leaves out wintab.h, which tablet events need.
qt_cmake=(-DFEATURE_tabletevent=OFF -G Ninja)
toolchain_file=$root/cmake/mingw-w64.cmake

# The source package's version: the host Qt's, e.g. 6.4.2+dfsg-10.
host_qt_version() {
  dpkg-query -W -f='${Version}' qt6-base-dev 2>/dev/null ||
    die "The host Qt (Debian package qt6-base-dev) is not installed: run scripts/deps.sh --windows."
}

qt_key() {
  local cxx
  cxx=$(sed -n 's/^set(CMAKE_CXX_COMPILER \${MINGW_TRIPLE}-\(.*\))$/x86_64-w64-mingw32-\1/p' "$toolchain_file")
  {
    echo "recipe 1"
    host_qt_version; echo
    printf '%s\n' "${qt_configure[@]}" "${qt_cmake[@]}" "$host_cmake_dir"
    cat "$toolchain_file"
    "${cxx:-x86_64-w64-mingw32-g++-posix}" --version | head -n1
  } | sha256sum | cut -c1-12
}

# Fetches the source package into $1 through a private apt configuration: a deb-src twin of
# the machine's Debian entries, with its own lists and cache, so that the machine's sources
# and package lists stay as they are.
fetch_qt_source() {
  local dest=$1 version=$2 apt=$1/apt
  mkdir -p "$apt/sources.list.d" "$apt/lists/partial" "$apt/cache/archives/partial"
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    sed 's/^Types:.*/Types: deb-src/' /etc/apt/sources.list.d/debian.sources \
      >"$apt/sources.list.d/debian-src.sources"
  elif grep -qs '^deb ' /etc/apt/sources.list; then
    sed -n 's/^deb /deb-src /p' /etc/apt/sources.list >"$apt/sources.list.d/debian-src.list"
  else
    die "No Debian archive entry in /etc/apt/sources.list.d/debian.sources or /etc/apt/sources.list."
  fi
  local opts=(-q -o "Dir::Etc::SourceParts=$apt/sources.list.d" -o Dir::Etc::SourceList=/dev/null
    -o "Dir::State::Lists=$apt/lists" -o "Dir::Cache=$apt/cache")
  # apt hands downloads to its sandbox user, who cannot write into root's cache.
  [ "$(id -u)" -eq 0 ] && opts+=(-o APT::Sandbox::User=root)
  say "fetching the source of qt6-base $version from Debian's archive"
  apt-get "${opts[@]}" update >"$dest/apt.log" 2>&1 || { cat "$dest/apt.log" >&2; die "apt-get update failed."; }
  (cd "$dest" && apt-get "${opts[@]}" source --download-only "qt6-base=$version") >>"$dest/apt.log" 2>&1 ||
    { cat "$dest/apt.log" >&2; die "Could not fetch the source of qt6-base $version."; }
  rm -rf "$apt"
}

build_qt() {
  local prefix=$1 version=$2 tmp
  tmp=$(mktemp -d "$cache/.qt-build.XXXXXX")
  # Whatever happens, the half-built Qt goes; only a complete one is renamed into place.
  trap 'rm -rf "$tmp"' EXIT
  local sources=$cache/sources/qt6-base_$version
  if ! ls "$sources"/*.dsc >/dev/null 2>&1; then
    mkdir -p "$tmp/fetch"
    fetch_qt_source "$tmp/fetch" "$version"
    mkdir -p "$cache/sources"
    rm -rf "$sources.tmp"
    mv "$tmp/fetch" "$sources.tmp"
    mv "$sources.tmp" "$sources"
  fi
  say "unpacking qt6-base $version with Debian's patches"
  dpkg-source --no-check -x "$sources"/qt6-base_*.dsc "$tmp/src" >"$tmp/unpack.log" 2>&1 ||
    { cat "$tmp/unpack.log" >&2; die "Could not unpack the Qt source."; }

  # Qt's own toolchain file chains to the one Qt was configured with, so that one keeps a
  # place of its own beside the installation.
  local toolchain=$prefix.toolchain.cmake
  cp "$toolchain_file" "$tmp/toolchain.cmake"
  mv "$tmp/toolchain.cmake" "$toolchain"
  mkdir -p "$tmp/build"
  local start=$SECONDS
  say "configuring Qt (log: $tmp/build/configure.log)"
  (cd "$tmp/build" && "$tmp/src/configure" -prefix "$prefix" "${qt_configure[@]}" -- \
      "${qt_cmake[@]}" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
      -DQT_HOST_PATH_CMAKE_DIR="$host_cmake_dir") >"$tmp/build/configure.log" 2>&1 ||
    { tail -n 60 "$tmp/build/configure.log" >&2; die "Qt's configure failed."; }
  say "configured in $((SECONDS - start)) s; building with $jobs jobs"
  start=$SECONDS
  cmake --build "$tmp/build" --parallel "$jobs" >"$tmp/build/build.log" 2>&1 ||
    { tail -n 60 "$tmp/build/build.log" >&2; die "The Qt build failed."; }
  say "built in $((SECONDS - start)) s"
  cmake --install "$tmp/build" --prefix "$tmp/install" >"$tmp/build/install.log" 2>&1 ||
    { tail -n 30 "$tmp/build/install.log" >&2; die "The Qt installation failed."; }
  # Configured for its final place, installed beside it: one rename makes it whole.
  mv "$tmp/install" "$prefix"
  rm -rf "$tmp"
  trap - EXIT
  say "Qt installed in $prefix ($(du -sh "$prefix" | cut -f1))"
}

# Prints the prefix of the cached Qt, building it first if it is missing.
qt_prefix() {
  local version key prefix
  version=$(host_qt_version)
  key=$(qt_key)
  prefix=$cache/qt-${version%%+*}-win64-$key
  if [ ! -d "$prefix" ]; then
    mkdir -p "$cache"
    exec 9>"$cache/qt.lock"
    if ! flock -n 9; then
      say "another run is building the cross Qt; waiting for it"
      flock -w 10800 9 || die "Gave up waiting for the other Qt build."
    fi
    [ -d "$prefix" ] || build_qt "$prefix" "$version"
    exec 9>&-
  fi
  echo "$prefix"
}

# ---------------------------------------------------------------------------------------
# The program and its packages.

version=$(sed -n 's/^project(kolorica VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
package_name=kolorica-$version-win64

build_program() {
  local build=$1 prefix start
  prefix=$(qt_prefix)
  mkdir -p "$build"
  start=$SECONDS
  if [ ! -f "$build/CMakeCache.txt" ]; then
    "$prefix/bin/qt-cmake" -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      >"$build/configure.log" 2>&1 || { cat "$build/configure.log" >&2; die "configure failed."; }
  fi
  cmake --build "$build" --target kolorica --parallel "$jobs" >"$build/build.log" 2>&1 ||
    { cat "$build/build.log" >&2; die "The build of kolorica.exe failed."; }
  check_program "$build/kolorica.exe"
  say "$build/kolorica.exe: $(stat -c %s "$build/kolorica.exe") bytes ($((SECONDS - start)) s)"
}

# The checks a Windows user relies on: a windowed, stripped program that needs no DLL
# beyond those of Windows itself.
check_program() {
  local exe=$1 headers dlls extra
  headers=$(x86_64-w64-mingw32-objdump -p "$exe")
  grep -q '^Subsystem[[:space:]]*00000002' <<<"$headers" || die "$exe is not a windowed program."
  if x86_64-w64-mingw32-objdump -h "$exe" | grep -q '\.debug_'; then
    die "$exe still carries debugging information."
  fi
  dlls=$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$headers" | tr 'A-Z' 'a-z' | sort -u)
  extra=$(grep -vxE '(advapi32|comdlg32|dwmapi|gdi32|imm32|kernel32|msvcrt|netapi32|ole32|oleaut32|shell32|shlwapi|user32|userenv|uxtheme|version|winmm|ws2_32|authz|d3d9|d3d11|dxgi|dwrite|d2d1|setupapi|wtsapi32|mpr|rpcrt4|comctl32|shcore|api-ms-win-[a-z0-9-]*)\.dll' <<<"$dlls" || true)
  [ -z "$extra" ] || die "$exe needs DLLs that Windows does not have: $extra"
}

# The zip and the installer. Text files get Windows line ends.
package_program() {
  local build=$1 stage=$1/package/$package_name
  build_program "$build"
  [ -f "$root/LICENSE" ] || die "LICENSE is missing from the source tree."
  rm -rf "$build/package"
  mkdir -p "$stage"
  cp "$build/kolorica.exe" "$stage/"
  sed 's/\r*$/\r/' "$root/packaging/windows/README.txt" >"$stage/README.txt"
  sed 's/\r*$/\r/' "$root/LICENSE" >"$stage/LICENSE.txt"
  # The files' times are the last commit's, so that the same sources give the same zip.
  local stamp
  stamp=$(TZ=UTC git -C "$root" log -1 --date=format-local:'%Y-%m-%d %H:%M:%S' --format=%cd 2>/dev/null ||
    date -u '+%Y-%m-%d %H:%M:%S')
  stamp="$stamp UTC"
  touch -d "$stamp" "$stage" "$stage"/*
  rm -f "$build/$package_name.zip"
  (cd "$build/package" && cmake -E tar cf "../$package_name.zip" --format=zip --mtime="$stamp" \
    "$package_name/kolorica.exe" "$package_name/README.txt" "$package_name/LICENSE.txt")
  say "$build/$package_name.zip: $(stat -c %s "$build/$package_name.zip") bytes"

  local size_kb=$(( ($(stat -c %s "$stage/kolorica.exe") + 1023) / 1024 + 8 ))
  makensis -V2 -INPUTCHARSET UTF8 -DVERSION="$version" -DEXE="$stage/kolorica.exe" \
    -DREADME="$stage/README.txt" -DLICENSE="$stage/LICENSE.txt" -DICON="$build/kolorica.ico" \
    -DSIZE_KB="$size_kb" -DOUTFILE="$build/$package_name-setup.exe" \
    "$root/packaging/windows/kolorica.nsi" >"$build/makensis.log" 2>&1 ||
    { cat "$build/makensis.log" >&2; die "makensis failed."; }
  say "$build/$package_name-setup.exe: $(stat -c %s "$build/$package_name-setup.exe") bytes"
}

case "${1:-}" in
  qt) qt_prefix ;;
  build) build_program "$(realpath -m "${2:-$root/build-windows}")" ;;
  package) package_program "$(realpath -m "${2:-$root/build-windows}")" ;;
  *) die "usage: scripts/windows.sh qt|build|package [dir]" ;;
esac
