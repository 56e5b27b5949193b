#!/usr/bin/env bash
# Cross-builds the Win32 backends' test program with mingw-w64 and runs it under Wine, on a
# private X server and in a fresh Wine prefix, within a deadline. Exits with its status.
#   scripts/win32-test.sh [build-dir]        (default: build/win32; reused between runs)
# WIN32_TEST_TIMEOUT sets the deadline of the Wine run in seconds (default 600).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/win32}
deadline=${WIN32_TEST_TIMEOUT:-600}

# The Debian packages (the cross compiler, Wine and the X server for Wine's windows) come
# with the project's others.
"$root/scripts/deps.sh"

# The cross build, incremental: a run with nothing changed only checks the build.
mkdir -p "$build"
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root/tests/win32" -B "$build" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" >"$build/configure.log" 2>&1 ||
    { cat "$build/configure.log" >&2; exit 1; }
fi
cmake --build "$build" -j "$(nproc)" >"$build/build.log" 2>&1 || { cat "$build/build.log" >&2; exit 1; }

wine=$(command -v wine64 || command -v wine)

# Everything of this run in one temporary folder: the Wine prefix, its home, the program.
work=$(mktemp -d "${TMPDIR:-/tmp}/kolorica-win32.XXXXXX")
xvfb_pid=
test_pid=
# Wine keeps a file's read-only attribute as the absence of Unix write permission, which root
# ignores; so as root the program runs as nobody.
as_user=()
if [ "$(id -u)" -eq 0 ]; then
  as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
  chown nobody:nogroup "$work"
fi
# shellcheck disable=SC2317  # called through the trap
cleanup() {
  if [ -n "$test_pid" ]; then
    kill "$test_pid" 2>/dev/null || true
    wait "$test_pid" 2>/dev/null || true
  fi
  if [ -d "$work/prefix" ]; then
    "${as_user[@]}" env -i PATH="$PATH" WINEPREFIX="$work/prefix" wineserver -k >/dev/null 2>&1 || true
  fi
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

# A private X server; it picks a free display number and writes it to fd 3.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  kill -0 "$xvfb_pid" 2>/dev/null || break
  sleep 0.1
done
if [ ! -s "$work/display" ]; then
  echo "Xvfb did not start:" >&2
  cat "$work/xvfb.log" >&2
  exit 1
fi
display=:$(head -n1 "$work/display")

cp "$build/tst_win32.exe" "$work/"
mkdir -p "$work/home"
[ ${#as_user[@]} -eq 0 ] || chown nobody:nogroup "$work/tst_win32.exe" "$work/home"

# mscoree and mshtml off: a fresh prefix would otherwise offer to install Mono and Gecko.
# A UTF-8 locale lets Wine give Unix files names beyond ASCII (its ANSI code page is then
# 1252); without a locale a name such as "X,Y,\xe9.txt" cannot be created.
# In the background with a wait, so that a signal to this script is acted on at once.
timeout --kill-after=10 "$deadline" "${as_user[@]}" env -i PATH="$PATH" HOME="$work/home" LANG=C.UTF-8 \
  DISPLAY="$display" WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" \
  "$wine" "$work/tst_win32.exe" 2>"$work/wine.log" &
test_pid=$!
status=0
wait "$test_pid" || status=$?
test_pid=
if [ "$status" -ne 0 ]; then
  [ "$status" -eq 124 ] && echo "The Win32 test did not finish within ${deadline} s." >&2
  cat "$work/wine.log" >&2
fi
exit "$status"
