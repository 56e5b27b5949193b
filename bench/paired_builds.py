#!/usr/bin/python3
"""CPU of several builds of the program following the same motions at the same time.

Starts every build given on one private Xvfb over the whole_program.py pattern, then sends
steady XTest streams at 250 and at 1,000 motions a second (--secs each, --rounds times) and
reads each build's CPU and wake-ups over the same seconds. Whatever else loads the machine
loads every build alike, so the ratio of each build to the first one, round by round, has a
far smaller spread than figures of separate runs. Two copies of one build show that spread.

Usage: paired_builds.py [--rounds 5] [--secs 8] BUILD [BUILD...]
Needs /usr/bin/python3 with python3-xlib, and Xvfb. Only processes this script started
are ended, by their ids.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from whole_program import Desk, cpu_ns, end, serpentine, start_xvfb, switches

RATES = (250, 1000)


def stream(desk, pids, area, rate, secs, offset):
    """CPU (% of a core) and wake-ups per second of each pid under one stream."""
    n = int(rate * secs)
    c0 = [cpu_ns(p) for p in pids]
    w0 = [switches(p) for p in pids]
    t0 = time.monotonic()
    for i in range(n):
        desk.move(*serpentine(area, i + offset))
        delay = t0 + (i + 1) / rate - time.monotonic()
        if delay > 0:
            time.sleep(delay)
    wall = time.monotonic() - t0
    return ([100 * (cpu_ns(p) - c) / 1e9 / wall for p, c in zip(pids, c0)],
            [(switches(p) - w) / wall for p, w in zip(pids, w0)])


def main():
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument('--rounds', type=int, default=5)
    ap.add_argument('--secs', type=float, default=8.0)
    ap.add_argument('--size', default='1920x1080x24')
    ap.add_argument('builds', nargs='+')
    args = ap.parse_args()
    builds = [os.path.abspath(b) for b in args.builds]
    for b in builds:
        if not os.access(b, os.X_OK):
            sys.exit('paired_builds: %s is not an executable' % b)

    xvfb, disp = start_xvfb(args.size)
    tmp = tempfile.mkdtemp(prefix='kolorica-paired.')
    procs = []
    cpu = {rate: [[] for _ in builds] for rate in RATES}
    wake = {rate: [[] for _ in builds] for rate in RATES}
    try:
        desk = Desk(disp)
        desk.pattern_window([])
        env = dict(os.environ, DISPLAY=disp, HOME=tmp, XDG_RUNTIME_DIR=tmp)
        env.pop('QT_QPA_PLATFORM', None)
        os.chmod(tmp, 0o700)
        for b in builds:
            procs.append(subprocess.Popen([b], env=env, stdin=subprocess.DEVNULL,
                                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                          start_new_session=True))
        time.sleep(3.0)
        for p, b in zip(procs, builds):
            if p.poll() is not None:
                sys.exit('paired_builds: %s exited with %s' % (b, p.returncode))
        pids = [p.pid for p in procs]
        # The pattern left of the centred windows.
        area = (40, desk.H // 2 - 120, 560, 240)
        for r in range(args.rounds):
            for rate in RATES:
                c, w = stream(desk, pids, area, rate, args.secs, 977 * r)
                for i in range(len(builds)):
                    cpu[rate][i].append(c[i])
                    wake[rate][i].append(w[i])
                time.sleep(0.5)
    finally:
        for p in procs:
            end(p, 5.0)
        end(xvfb)
        shutil.rmtree(tmp, ignore_errors=True)

    print('%d rounds of %g s per rate; CPU in %% of a core (median, range), wake-ups per s'
          % (args.rounds, args.secs))
    for i, b in enumerate(builds):
        parts = []
        for rate in RATES:
            xs = cpu[rate][i]
            parts.append('%d/s: %.2f (%.2f-%.2f), %.0f wake-ups' % (
                rate, statistics.median(xs), min(xs), max(xs), statistics.median(wake[rate][i])))
        print('%s\n    %s' % (b, '; '.join(parts)))
    for i, b in enumerate(builds[1:], 1):
        parts = []
        for rate in RATES:
            ratios = [x / y for x, y in zip(cpu[rate][i], cpu[rate][0]) if y > 0]
            parts.append('%d/s %.3f (%.3f-%.3f)' % (rate, statistics.median(ratios),
                                                    min(ratios), max(ratios)))
        print('ratio to the first build, round by round: %s\n    %s' % (b, '; '.join(parts)))
    return 0


if __name__ == '__main__':
    sys.exit(main())
