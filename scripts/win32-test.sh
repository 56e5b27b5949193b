#!/usr/bin/env bash
# Cross-builds the Win32 backends' Qt Test program with mingw-w64 and the static cross Qt,
# and runs it under Wine, on a private X server and in a fresh Wine prefix, within a
# deadline. Exits with its status.
#   scripts/win32-test.sh [build-dir]        (default: build/win32; reused between runs)
#   scripts/win32-test.sh --qt               only the packages and the cross Qt, built once
#                                            and cached (scripts/windows.sh qt)
# WIN32_TEST_TIMEOUT sets the deadline of the Wine run in seconds (default 600).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)

# The Debian packages of the windows group: the cross compiler and the tools that build the
# cross Qt (whose Qt Test the tests use), Wine and the X server for Wine's windows.
"$root/scripts/deps.sh" windows
if [ "${1:-}" = --qt ]; then
  "$root/scripts/windows.sh" qt >/dev/null
  exit 0
fi

build=${1:-$root/build/win32}
deadline=${WIN32_TEST_TIMEOUT:-600}

# shellcheck source=wine-session.sh
. "$root/scripts/wine-session.sh"
build_win32_tests "$build"
wine_session_start 1024x768x24
cp "$build/tst_win32.exe" "$work/"
wine_give "$work/tst_win32.exe"
status=0
wine_run "$deadline" "$work/wine.log" "$work/tst_win32.exe" || status=$?
exit "$status"
