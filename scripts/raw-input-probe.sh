#!/usr/bin/env bash
# Does Wine deliver background raw input (RegisterRawInputDevices with RIDEV_INPUTSINK)?
# Builds tools/raw_input_probe.cpp with mingw-w64, runs it under Wine on a private X server
# and, meanwhile, moves the pointer 2,000 times with XTest over an X window of another client
# that has the focus, then over the probe's own window shown. Prints both counts. Report only.
#   scripts/raw-input-probe.sh
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh" windows bench
# shellcheck source=wine-session.sh
. "$root/scripts/wine-session.sh"
wine_session_start 1024x768x24
x86_64-w64-mingw32-g++ -O2 -static -o "$work/probe.exe" "$root/tools/raw_input_probe.cpp"
wine_give "$work"

# probe WHERE [show]: the probe's count while the pointer moves over WHERE (x y w h).
probe() {
  local area=$1 show=${2:-} args=(6)
  [ -z "$show" ] || args+=(show)
  rm -f "$work/probe.out"
  wine_run 180 "$work/wine.log" "$work/probe.exe" "${args[@]}" >"$work/probe.out" &
  local pid=$!
  for _ in $(seq 600); do
    grep -q ready "$work/probe.out" 2>/dev/null && break
    sleep 0.1
  done
  DISPLAY=$display /usr/bin/python3 - "$area" "${show:+own}" <<'PY'
import sys, time
from Xlib import X, display
from Xlib.ext import xtest
x, y, w, h = map(int, sys.argv[1].split())
d = display.Display()
s = d.screen()
if sys.argv[2] != 'own':
    # Another client's window under the pointer, with the focus.
    win = s.root.create_window(x, y, w, h, 0, s.root_depth, X.InputOutput, X.CopyFromParent,
                               background_pixel=s.white_pixel, override_redirect=True)
    win.map()
    d.sync()
    win.set_input_focus(X.RevertToParent, X.CurrentTime)
    d.sync()
for i in range(2000):
    xtest.fake_input(d, X.MotionNotify, x=x + 5 + i % (w - 10), y=y + 5 + i % (h - 10))
    if i % 50 == 0:
        d.sync()
        time.sleep(0.005)
d.sync()
PY
  wait "$pid" || true
  grep WM_INPUT "$work/probe.out" || cat "$work/probe.out"
}

echo "== another client's window has the focus and the pointer"
probe "200 200 600 400"
echo "== the probe's own window, shown, under the pointer"
probe "10 30 80 60" show
