# shellcheck shell=bash
# A private X server and a fresh Wine prefix in one temporary folder, for the scripts that run
# Windows programs under Wine; sourced. After wine_session_start:
#   $work      the folder (removed at exit with everything in it, Wine and Xvfb ended)
#   wine_run DEADLINE LOG PROGRAM [ARGS...]   runs PROGRAM under Wine, within DEADLINE s
#   wine_path FILE                            FILE's name as Wine's programs see it
# As root, the programs run as nobody: Wine keeps a file's read-only attribute as the absence
# of Unix write permission, which root ignores. Files for them go through wine_give.

# The cross build of tests/win32 into $1 with the static cross Qt (built and cached by
# scripts/windows.sh on first use), incremental: a run with nothing changed only checks the
# build. A build made with another Qt, or none, is configured afresh.
build_win32_tests() {
  local build=$1 root qt
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  qt=$("$root/scripts/windows.sh" qt)
  mkdir -p "$build"
  if ! grep -qsF "$qt/" "$build/CMakeCache.txt"; then
    rm -rf "$build/CMakeCache.txt" "$build/CMakeFiles"
    "$qt/bin/qt-cmake" -S "$root/tests/win32" -B "$build" -DCMAKE_BUILD_TYPE=Release \
      >"$build/configure.log" 2>&1 || { cat "$build/configure.log" >&2; exit 1; }
  fi
  cmake --build "$build" -j "${JOBS:-6}" >"$build/build.log" 2>&1 ||
    { cat "$build/build.log" >&2; exit 1; }
}

wine=$(command -v wine64 || command -v wine)
work=
xvfb_pid=
wine_pid=
as_user=()

# shellcheck disable=SC2317  # called through the trap
wine_session_end() {
  if [ -n "$wine_pid" ]; then
    kill "$wine_pid" 2>/dev/null || true
    wait "$wine_pid" 2>/dev/null || true
  fi
  if [ -n "$work" ] && [ -d "$work/prefix" ]; then
    "${as_user[@]}" env -i PATH="$PATH" WINEPREFIX="$work/prefix" wineserver -k >/dev/null 2>&1 || true
  fi
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  [ -z "$work" ] || rm -rf "$work"
}

# wine_session_start SCREEN (e.g. 1024x768x24)
wine_session_start() {
  work=$(mktemp -d "${TMPDIR:-/tmp}/kolorica-wine.XXXXXX")
  if [ "$(id -u)" -eq 0 ]; then
    as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
    chown nobody:nogroup "$work"
  fi
  trap wine_session_end EXIT
  trap 'exit 130' INT TERM HUP

  # A private X server; it picks a free display number and writes it as a line once ready.
  "$(dirname "${BASH_SOURCE[0]}")/private-xvfb.sh" -screen 0 "$1" >"$work/display" 2>"$work/xvfb.log" &
  xvfb_pid=$!
  for _ in $(seq 300); do
    grep -q '^[0-9][0-9]*$' "$work/display" 2>/dev/null && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
  done
  if ! grep -q '^[0-9][0-9]*$' "$work/display" 2>/dev/null; then
    echo "Xvfb did not start:" >&2
    cat "$work/xvfb.log" >&2
    exit 1
  fi
  display=:$(head -n1 "$work/display")
  mkdir -p "$work/home"
  wine_give "$work/home"
}

# Hands files and folders to the user the programs run as.
wine_give() {
  [ ${#as_user[@]} -eq 0 ] || chown -R nobody:nogroup "$@"
}

wine_path() {
  local path
  path=$(realpath -m "$1")
  printf 'Z:%s' "${path//\//\\}"
}

wine_run() {
  local deadline=$1 log=$2 status=0
  shift 2
  # mscoree and mshtml off: a fresh prefix would otherwise offer to install Mono and Gecko.
  # In the background with a wait, so that a signal to the script is acted on at once.
  # A UTF-8 locale lets Wine give Unix files names beyond ASCII (its ANSI code page is then
  # 1252); without one a name such as "X,Y,\xe9.txt" cannot be created.
  timeout --kill-after=10 "$deadline" "${as_user[@]}" env -i PATH="$PATH" HOME="$work/home" LANG=C.UTF-8 \
    DISPLAY="$display" WINEPREFIX="$work/prefix" WINEDEBUG="${KOLORICA_WINEDEBUG:--all}" WINEDLLOVERRIDES="mscoree,mshtml=" \
    "$wine" "$@" 2>"$log" &
  wine_pid=$!
  wait "$wine_pid" || status=$?
  wine_pid=
  if [ "$status" -ne 0 ]; then
    [ "$status" -eq 124 ] && echo "$(basename "$1") did not finish within ${deadline} s." >&2
    cat "$log" >&2
  fi
  return "$status"
}
