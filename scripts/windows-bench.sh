#!/usr/bin/env bash
# The Windows program's figures under Wine beside the X11 program's, in one run: CPU of the
# program and of Wine's server under 250 SendInput motions a second (per 1,000 motions; the
# server's share includes the driver's own input and painting) and the time from a jump
# of the pointer to the new colour in the swatch; then bench/whole_program.py on the X11
# build (its stream and latency rows are the ones to set beside them). Report only.
#   scripts/windows-bench.sh [build-windows-dir [win32-tests-dir [x11-build-dir]]]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$root/build-windows}")
tests=$(realpath -m "${2:-$root/build/win32}")
x11=$(realpath -m "${3:-$root/build}")

"$root/scripts/windows.sh" build "$build"
# shellcheck source=wine-session.sh
. "$root/scripts/wine-session.sh"
build_win32_tests "$tests"
wine_session_start 1280x1024x24
cp "$build/kolorica.exe" "$tests/tst_kolorica.exe" "$work/"
mkdir "$work/exports" "$work/prefix"
wine_give "$work"
# Wine's server for the prefix, started here in the foreground so that its process id is
# known and its CPU can be read; the session's end stops it.
"${as_user[@]}" env -i PATH="$PATH" HOME="$work/home" WINEPREFIX="$work/prefix" wineserver -f -p &
server_pid=$!
trap 'wine_session_end; kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true' EXIT
echo "== kolorica.exe under Wine"
wine_run 600 "$work/wine.log" "$work/tst_kolorica.exe" --bench "$(wine_path "$work/kolorica.exe")" \
  "$(wine_path "$work/exports")" "$server_pid"
echo "== the X11 program"
/usr/bin/python3 "$root/bench/whole_program.py" --program "$x11/kolorica" --starts 1 --jumps 40 \
  --stream-runs 1 --idle-secs 1 --burst 2000
