#!/usr/bin/env bash
# The Windows program end to end under Wine: builds kolorica.exe, the zip and the installer
# (scripts/windows.sh) and the driver tests/win32/tst_kolorica.cpp, then runs the driver on a
# private X server in a fresh Wine prefix: it starts kolorica.exe, moves and clicks with
# SendInput over a window of known colours, reads the exports, then installs silently,
# starts the installed program from its Start-menu entry and uninstalls silently.
#   scripts/windows-test.sh [build-windows-dir [win32-tests-dir]]
# WINDOWS_TEST_TIMEOUT sets the deadline of the Wine run in seconds (default 900).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$root/build-windows}")
tests=$(realpath -m "${2:-$root/build/win32}")
deadline=${WINDOWS_TEST_TIMEOUT:-900}

"$root/scripts/windows.sh" package "$build"
installer=$(ls "$build"/kolorica-*-win64-setup.exe)

# shellcheck source=wine-session.sh
. "$root/scripts/wine-session.sh"
build_win32_tests "$tests"
wine_session_start 1280x1024x24
cp "$build/kolorica.exe" "$installer" "$tests/tst_kolorica.exe" "$work/"
mkdir "$work/exports"
wine_give "$work"
wine_run "$deadline" "$work/wine.log" "$work/tst_kolorica.exe" "$(wine_path "$work/kolorica.exe")" \
  "$(wine_path "$work/exports")" "$(wine_path "$work/$(basename "$installer")")"
