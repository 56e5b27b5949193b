#!/usr/bin/python3
"""CPU of several builds of the program following the same motions at the same time.

Starts every build given on one private Xvfb over the whole_program.py pattern, then sends
steady XTest streams at 250 and at 1,000 motions a second (--secs each, --rounds times) and
reads each build's CPU and wake-ups over the same seconds. Whatever else loads the machine
loads every build alike, so the ratio of each build to the first one, round by round, has a
far smaller spread than figures of separate runs. Two copies of one build show that spread.

--passes also counts each build's MIT-SHM GetImage requests (one per pass of the picker
and of bench/floor_pass) through the RECORD extension, with X-Resource telling which
process sent them, and gives passes per second and CPU per pass.

Usage: paired_builds.py [--rounds 5] [--secs 8] [--passes] BUILD [BUILD...]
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
import threading
import time

from Xlib import display, error
from Xlib.ext import record, res

from peer_bench import end, start_xvfb
from whole_program import Desk, cpu_ns, serpentine, switches

RATES = (250, 1000)
SHM_GET_IMAGE = 4  # minor opcode of MIT-SHM GetImage


class ReadCounter:
    """Counts the MIT-SHM GetImage requests of every client of the display, by the
    process that sent them. Recording runs on a connection of its own in a thread."""

    def __init__(self, disp):
        self.lock = threading.Lock()
        self.by_base = {}
        self.control = display.Display(disp)
        self.data = display.Display(disp)
        for ext in ('RECORD', 'X-Resource', 'MIT-SHM'):
            if not self.control.query_extension(ext):
                sys.exit('paired_builds: %s has no %s extension' % (disp, ext))
        shm = self.shm = self.control.query_extension('MIT-SHM').major_opcode
        self.context = self.control.record_create_context(0, [record.AllClients], [{
            'core_requests': (0, 0), 'core_replies': (0, 0),
            'ext_requests': (shm, shm, SHM_GET_IMAGE, SHM_GET_IMAGE),
            'ext_replies': (0, 0, 0, 0), 'delivered_events': (0, 0),
            'device_events': (0, 0), 'errors': (0, 0),
            'client_started': False, 'client_died': False}])
        self.control.sync()
        threading.Thread(target=self.record, daemon=True).start()

    def record(self):
        try:
            self.data.record_enable_context(self.context, self.recorded)
        except error.ConnectionClosedError:
            pass  # the server has ended

    def recorded(self, reply):
        if reply.category != record.FromClient:
            return
        data, n, at = reply.data, 0, 0
        # Several requests of one client may come in one reply; each gives its length.
        while at + 4 <= len(data):
            if data[at] == self.shm and data[at + 1] == SHM_GET_IMAGE:
                n += 1
            length = int.from_bytes(data[at + 2:at + 4], 'big' if reply.client_swapped
                                    else 'little') * 4
            if length == 0:
                break
            at += length
        with self.lock:
            self.by_base[reply.id_base] = self.by_base.get(reply.id_base, 0) + n

    def counts(self, pids):
        """Reads so far of each pid, summed over its connections. The server hands on what
        it recorded each time it flushes to its clients, so the lag is a dispatch or so."""
        self.control.sync()
        with self.lock:
            bases = dict(self.by_base)
        out = dict.fromkeys(pids, 0)
        # One query per connection, so each answer names the process of that connection.
        for base, n in bases.items():
            ids = self.control.res_query_client_ids(
                [{'client': base, 'mask': res.LocalClientPIDMask}]).ids
            pid = ids[0].value[0] if ids and ids[0].value else None
            if pid in out:
                out[pid] += n
        return [out[p] for p in pids]


def stream(desk, pids, area, rate, secs, offset, reads=None):
    """CPU (% of a core), wake-ups and passes per second of each pid under one stream;
    passes are None without a ReadCounter."""
    n = int(rate * secs)
    c0 = [cpu_ns(p) for p in pids]
    w0 = [switches(p) for p in pids]
    r0 = reads.counts(pids) if reads else None
    t0 = time.monotonic()
    for i in range(n):
        desk.move(*serpentine(area, i + offset))
        delay = t0 + (i + 1) / rate - time.monotonic()
        if delay > 0:
            time.sleep(delay)
    wall = time.monotonic() - t0
    cpu = [100 * (cpu_ns(p) - c) / 1e9 / wall for p, c in zip(pids, c0)]
    wake = [(switches(p) - w) / wall for p, w in zip(pids, w0)]
    passes = ([(r - q) / wall for r, q in zip(reads.counts(pids), r0)] if reads
              else [None] * len(pids))
    return cpu, wake, passes


def per_pass_ms(cpu_pct, passes):
    """CPU ms per pass, round by round; empty when a round had no passes."""
    if not all(passes):
        return []
    return [10 * c / n for c, n in zip(cpu_pct, passes)]


def main():
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument('--rounds', type=int, default=5)
    ap.add_argument('--secs', type=float, default=8.0)
    ap.add_argument('--size', default='1920x1080x24')
    ap.add_argument('--passes', action='store_true',
                    help='count each build\'s screen reads: passes per s and CPU per pass')
    ap.add_argument('builds', nargs='+')
    args = ap.parse_args()
    builds = [os.path.abspath(b) for b in args.builds]
    for b in builds:
        if not os.access(b, os.X_OK):
            sys.exit('paired_builds: %s is not an executable' % b)

    xvfb, disp = start_xvfb(args.size, 'paired_builds')
    tmp = tempfile.mkdtemp(prefix='kolorica-paired.')
    procs = []
    cpu = {rate: [[] for _ in builds] for rate in RATES}
    wake = {rate: [[] for _ in builds] for rate in RATES}
    passes = {rate: [[] for _ in builds] for rate in RATES}
    try:
        desk = Desk(disp)
        desk.pattern_window([])
        reads = ReadCounter(disp) if args.passes else None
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
                c, w, n = stream(desk, pids, area, rate, args.secs, 977 * r, reads)
                for i in range(len(builds)):
                    cpu[rate][i].append(c[i])
                    wake[rate][i].append(w[i])
                    passes[rate][i].append(n[i])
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
            part = '%d/s: %.2f (%.2f-%.2f), %.0f wake-ups' % (
                rate, statistics.median(xs), min(xs), max(xs), statistics.median(wake[rate][i]))
            if args.passes:
                per = per_pass_ms(cpu[rate][i], passes[rate][i])
                part += ', %.1f passes, %.3f ms per pass (%.3f-%.3f)' % (
                    statistics.median(passes[rate][i]), statistics.median(per), min(per),
                    max(per)) if per else ', no passes'
            parts.append(part)
        print('#%d %s\n    %s' % (i + 1, b, ';\n    '.join(parts)))
    series = [('CPU', lambda k, rate: cpu[rate][k])]
    if args.passes:
        series.append(('CPU per pass', lambda k, rate: per_pass_ms(cpu[rate][k],
                                                                   passes[rate][k])))
    for i in range(1, len(builds)):
        for what, of in series:
            parts = []
            for rate in RATES:
                ratios = [x / y for x, y in zip(of(i, rate), of(0, rate)) if y > 0]
                if ratios:
                    parts.append('%d/s %.3f (%.3f-%.3f)' % (rate, statistics.median(ratios),
                                                            min(ratios), max(ratios)))
            print('%s ratio of #%d to #1, round by round: %s' % (what, i + 1, '; '.join(parts)))
    return 0


if __name__ == '__main__':
    sys.exit(main())
