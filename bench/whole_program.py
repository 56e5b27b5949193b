#!/usr/bin/python3
"""Whole-program figures of build/kolorica on a private Xvfb.

Paints a pattern of 8 x 8 blocks of random colour in a full-screen window of its own,
starts the picker over it and measures, each step bounded in time:

  start-up       spawn to the MapNotify of the window titled "Колорица v1.0"
                 (median of several starts)
  memory         RSS and PSS 1 s after the window stopped changing
  rest           CPU and wake-ups over 5 s with the pointer still
  stream         CPU under XTest motions for 10 s at 250 Hz and at 1,000 Hz
                 (median of 3 streams per rate)
  latency        after one XTest jump between two spots of different colour, time
                 until the swatch Shape1 shows the new colour (read from the root)
  stop           the same after a 250/s stream stops on a spot
  burst          after 20,000 motions sent as fast as XTest takes them, time until
                 the swatch shows the colour under the final position
  flood          three floods of 50,000 motions a second for 4 s each: time from the
                 last motion until the swatch shows the colour under it, and the RSS
                 before the first flood and after each one
  crossing       three floods of 200,000 motions as fast as XTest takes them at random
                 places over the screen, about one in ten over the program's window,
                 each ending on a spot beside it: the same figures

Usage: whole_program.py [--program build/kolorica] [--rows] [--jumps 60] [--stream-runs 3]
       [--flood-rate 50000] [--flood-secs 4] [--flood-over-window] [--only floods,...]
--rows prints tab-separated ROW lines (component, figure, value, unit, target,
verdict) for scripts/bench.sh instead of the table.
Needs /usr/bin/python3 with python3-xlib, and Xvfb.  Only processes this script
started are ended, by their ids.
"""
import argparse
import os
import random
import re
import shlex
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from Xlib import X
from Xlib.ext import xtest

from peer_bench import App, XSession, end, pct as percentile, start_xvfb

TITLE = 'Колорица v1.0'
# Shape1 inside GroupBox1 (4, 4): at (4, 16), 149 x 40; its middle shows the fill colour.
SWATCH_X, SWATCH_Y, SWATCH_W, SWATCH_H = 8, 20, 149, 40
PROBE = 4  # side of the square read in the middle of the swatch

now = time.monotonic


# ---------------------------------------------------------------- process figures

def per_thread_sum(pid, name, value):
    """Sum over the threads of pid of value(text of /proc/pid/task/T/name); unreadable
    threads (gone meanwhile) count 0."""
    tot = 0
    try:
        tasks = os.listdir('/proc/%d/task' % pid)
    except OSError:
        return 0
    for t in tasks:
        try:
            with open('/proc/%d/task/%s/%s' % (pid, t, name)) as f:
                tot += value(f.read())
        except (OSError, ValueError, IndexError):
            pass
    return tot


def cpu_ns(pid):
    """On-CPU time (ns) of all threads of pid."""
    return per_thread_sum(pid, 'schedstat', lambda text: int(text.split()[0]))


def switches(pid):
    """Context switches of all threads of pid: how often it woke up."""
    return per_thread_sum(pid, 'status', lambda text: sum(
        int(line.split()[1]) for line in text.splitlines()
        if line.startswith(('voluntary_ctxt_switches', 'nonvoluntary_ctxt_switches'))))


def memory_kb(pid):
    rss = pss = None
    try:
        with open('/proc/%d/status' % pid) as f:
            for line in f:
                if line.startswith('VmRSS:'):
                    rss = int(line.split()[1])
        with open('/proc/%d/smaps_rollup' % pid) as f:
            for line in f:
                if line.startswith('Pss:'):
                    pss = int(line.split()[1])
    except OSError:
        pass
    return rss, pss


# ---------------------------------------------------------------- X side

class Desk(XSession):
    """The bench's connection: the pattern window, the pointer, reading the screen (and,
    from the peer benchmark, the titles of windows)."""

    def pattern_window(self, patches, block=8, start=1234):
        """A full-screen window of random blocks, with solid 200 x 200 patches."""
        pm, gc = self.pattern_pixmap(block, start)
        depth = self.scr.root_depth
        for (x, y), rgb in patches:
            gc.change(foreground=rgb)
            pm.fill_rectangle(gc, x - 100, y - 100, 200, 200)
        win = self.root.create_window(0, 0, self.W, self.H, 0, depth, X.InputOutput,
                                      X.CopyFromParent, background_pixmap=pm,
                                      override_redirect=True)
        win.map()
        gc.free()
        pm.free()
        self.d.sync()
        return win

    def move(self, x, y, flush=True):
        xtest.fake_input(self.d, X.MotionNotify, x=int(x), y=int(y))
        if flush:
            self.d.flush()

    def origin(self, win):
        t = win.translate_coords(self.root, 0, 0)
        return -t.x, -t.y


# ---------------------------------------------------------------- measurements

def settle(desk, picker, quiet=0.5, timeout=10.0):
    """Waits until the window image has not changed for `quiet` s; returns False on timeout."""
    x, y = desk.origin(picker.win)
    size = picker.win.get_geometry()
    last, t_change, t_end = None, now(), now() + timeout
    while now() < t_end:
        img = desk.grab(x, y, size.width, size.height)
        if img != last:
            last, t_change = img, now()
        elif now() - t_change >= quiet:
            return True
        time.sleep(0.01)
    return False


class Swatch:
    def __init__(self, desk, picker):
        ox, oy = desk.origin(picker.win)
        self.desk = desk
        self.x = ox + SWATCH_X + SWATCH_W // 2 - PROBE // 2
        self.y = oy + SWATCH_Y + SWATCH_H // 2 - PROBE // 2

    def shows(self, rgb):
        want = bytes((rgb & 0xff, (rgb >> 8) & 0xff, (rgb >> 16) & 0xff))
        data = self.desk.grab(self.x, self.y, PROBE, PROBE)
        return all(data[i:i + 3] == want for i in range(0, len(data), 4))

    def wait_for(self, rgb, t0, timeout=1.0):
        """Seconds from t0 until the swatch shows rgb, or None after timeout."""
        while now() - t0 < timeout:
            if self.shows(rgb):
                return now() - t0
            time.sleep(0.0002)
        return None


def serpentine(area, i):
    x0, y0, w, h = area
    per_row = max(1, w // 4)
    rows = max(1, h // 4)
    r, c = divmod(i % (per_row * rows), per_row)
    if r & 1:
        c = per_row - 1 - c
    return x0 + 4 * c, y0 + 4 * r


def stream(desk, pid, server_pid, area, rate, secs):
    """CPU of the program (and the server) while motions arrive at rate per second."""
    n = int(rate * secs)
    dt = 1.0 / rate
    c0, s0, w0 = cpu_ns(pid), cpu_ns(server_pid), switches(pid)
    t0 = now()
    for i in range(n):
        desk.move(*serpentine(area, i))
        delay = t0 + (i + 1) * dt - now()
        if delay > 0:
            time.sleep(delay)
    wall = now() - t0
    c1, s1, w1 = cpu_ns(pid), cpu_ns(server_pid), switches(pid)
    desk.d.sync()
    return {'rate': n / wall, 'cpu_pct': 100 * (c1 - c0) / 1e9 / wall,
            'server_pct': 100 * (s1 - s0) / 1e9 / wall, 'wakeups': (w1 - w0) / wall}


def flood(desk, pid, server_pid, area, rate, secs, spot, swatch, rgb, slot=0.002):
    """Motions at rate per second for secs, sent in slots of `slot` seconds, ending on
    spot; returns the rate sent, the seconds from the last motion until the swatch shows
    rgb (None after 15 s), and the CPU seconds of the program and of the X server."""
    n = int(rate * secs)
    per_slot = max(1, int(rate * slot))
    c0, s0, t0 = cpu_ns(pid), cpu_ns(server_pid), now()
    i = 0
    while i < n - 1:
        for _ in range(min(per_slot, n - 1 - i)):
            desk.move(*serpentine(area, i), flush=False)
            i += 1
        desk.d.flush()
        delay = t0 + i / rate - now()
        if delay > 0:
            time.sleep(delay)
    desk.move(*spot)
    desk.d.sync()
    t_last = now()
    sent = n / (t_last - t0)
    t = swatch.wait_for(rgb, t_last, 15.0)
    return sent, t, (cpu_ns(pid) - c0) / 1e9, (cpu_ns(server_pid) - s0) / 1e9


class Run:
    """What the stages share: the desk, the program, its swatch, the spots and the rows."""

    def __init__(self, args, desk, picker, server_pid):
        self.args, self.desk, self.picker, self.server_pid = args, desk, picker, server_pid
        self.pid = None
        self.swatch = None
        W, H = desk.W, desk.H
        # Spots well away from the centred window; the burst ends on a third colour.
        self.A, self.B, self.F = (300, 300), (W - 300, H - 260), (W - 300, 300)
        self.colour = {self.A: 0x0A141E, self.B: 0xC89664, self.F: 0x3C78B4}
        # Where the pointer runs in the streams: the pattern left of the window.
        self.area = (40, H // 2 - 120, 560, 240)
        self.rnd = random.Random(7)
        self.rows = []

    def row(self, figure, value, unit='', target='', ok=None):
        self.rows.append(('program', figure, value, unit, target,
                          '' if ok is None else ('ok' if ok else 'MISS')))

    def cpu(self):
        return cpu_ns(self.pid), cpu_ns(self.server_pid)


def stage_startup(run):
    """Spawn to a mapped window: one warm-up start, then the timed ones."""
    desk, picker = run.desk, run.picker
    desk.move(desk.W - 60, 60)
    times = []
    for i in range(run.args.starts + 1):
        t = picker.start(desk)
        if i:
            times.append(t)
        picker.stop()
        time.sleep(0.3)
    run.row('start-up: spawn to window mapped (median of %d)' % len(times),
            '%.0f' % (1e3 * statistics.median(times)), 'ms')
    run.row('start-up: max', '%.0f' % (1e3 * max(times)), 'ms')


def stage_memory(run):
    """Starts the program for the remaining stages; its memory once settled."""
    run.picker.start(run.desk)
    run.pid = run.picker.proc.pid
    settled = settle(run.desk, run.picker)
    time.sleep(1.0)
    rss, pss = memory_kb(run.pid)
    run.row('RSS 1 s after settling', '%.1f' % (rss / 1024), 'MiB')
    run.row('PSS 1 s after settling', '%.1f' % (pss / 1024), 'MiB')
    if not settled:
        run.row('window settled within 10 s', 'no', '', 'yes', False)
    run.swatch = Swatch(run.desk, run.picker)
    # The swatch must follow at all, or every later figure is meaningless.
    run.desk.move(*run.A)
    if run.swatch.wait_for(run.colour[run.A], now(), 2.0) is None:
        run.row('swatch follows the pointer', 'no', '', 'yes', False)
        raise RuntimeError('the swatch does not follow the pointer')


def stage_rest(run):
    """Nothing moves, nothing should run."""
    pid = run.pid
    time.sleep(0.5)
    c0, w0, t0 = cpu_ns(pid), switches(pid), now()
    time.sleep(run.args.idle_secs)
    dt = now() - t0
    idle_pct = 100 * (cpu_ns(pid) - c0) / 1e9 / dt
    run.row('CPU at rest (%.0f s)' % run.args.idle_secs, '%.3f' % idle_pct, '% core', '0',
            idle_pct < 0.05)
    run.row('wake-ups at rest', '%.1f' % ((switches(pid) - w0) / dt), '/s', '0')


def stage_streams(run):
    """CPU of the program and of the server under steady streams of motions."""
    args = run.args
    for rate, target in ((250, 8.0), (1000, 10.0)):
        runs = []
        for _ in range(args.stream_runs):
            runs.append(stream(run.desk, run.pid, run.server_pid, run.area, rate,
                               args.stream_secs))
            time.sleep(0.5)
        med = lambda key: statistics.median(r[key] for r in runs)
        cpu = med('cpu_pct')
        run.row('CPU under %d motions/s, %.0f s, median of %d (sent %.0f/s)'
                % (rate, args.stream_secs, len(runs), med('rate')),
                '%.2f' % cpu, '% core', '<= %.0f' % target, cpu <= target)
        run.row('  range over the runs', '%.2f-%.2f' % (min(r['cpu_pct'] for r in runs),
                                                       max(r['cpu_pct'] for r in runs)), '% core')
        run.row('  wake-ups of the program at %d/s' % rate, '%.0f' % med('wakeups'), '/s')
        run.row('  X server CPU at %d/s' % rate, '%.2f' % med('server_pct'), '% core')


def stage_jumps(run):
    """Latency of one jump between the spots A and B to the swatch."""
    A, B, swatch, colour = run.A, run.B, run.swatch, run.colour
    lat, misses = [], 0
    spot = A
    run.desk.move(*spot)
    swatch.wait_for(colour[spot], now(), 2.0)
    for _ in range(run.args.jumps):
        time.sleep(0.1 + run.rnd.uniform(0.0, 0.1))
        spot = B if spot == A else A
        run.desk.move(*spot)
        t = swatch.wait_for(colour[spot], now(), 1.0)
        if t is None:
            misses += 1
        else:
            lat.append(1e3 * t)
    if lat:
        med, mx = statistics.median(lat), max(lat)
        run.row('latency, jump to swatch: median (%d jumps)' % len(lat), '%.1f' % med, 'ms',
                '<= 10', med <= 10)
        run.row('latency, jump to swatch: p90', '%.1f' % percentile(lat, 90), 'ms')
        run.row('latency, jump to swatch: p95', '%.1f' % percentile(lat, 95), 'ms')
        run.row('latency, jump to swatch: max', '%.1f' % mx, 'ms', '<= 20',
                mx <= 20 and misses == 0)
    run.row('latency: jumps not shown within 1 s', str(misses), '', '0', misses == 0)


def stage_stops(run):
    """Latency when a stream stops on a spot: the pass that shows it may wait for the
    interval that folds movements (the cost of the CPU saved under a stream)."""
    lat, misses = [], 0
    for k in range(run.args.jumps // 2):
        t_end = now() + 0.1 + run.rnd.uniform(0.0, 0.1)
        i = 0
        while now() < t_end:
            run.desk.move(*serpentine(run.area, 97 * k + i))
            i += 1
            time.sleep(0.004)
        spot = run.A if k & 1 else run.B
        run.desk.move(*spot)
        t = run.swatch.wait_for(run.colour[spot], now(), 1.0)
        if t is None:
            misses += 1
        else:
            lat.append(1e3 * t)
    if lat:
        run.row('latency, 250/s stream stopping on a spot: median (%d)' % len(lat),
                '%.1f' % statistics.median(lat), 'ms')
        run.row('latency, 250/s stream stopping on a spot: max', '%.1f' % max(lat), 'ms', '',
                None if misses == 0 else False)


def stage_burst(run):
    """Motions as fast as XTest takes them, ending on F."""
    time.sleep(0.3)
    (c0, s0), t0 = run.cpu(), now()
    for i in range(run.args.burst - 1):
        run.desk.move(*serpentine(run.area, i), flush=(i & 63) == 63)
    run.desk.move(*run.F)
    run.desk.d.sync()
    t_last = now()
    t = run.swatch.wait_for(run.colour[run.F], t_last, 5.0)
    c1, s1 = run.cpu()
    run.row('burst: %d motions sent in' % run.args.burst, '%.0f' % (1e3 * (t_last - t0)), 'ms')
    if t is None:
        run.row('burst: last motion to swatch', '> 5000', 'ms', '<= 100', False)
    else:
        run.row('burst: last motion to swatch', '%.1f' % (1e3 * t), 'ms', '<= 100', t <= 0.1)
    run.row('burst: CPU of the program', '%.0f' % ((c1 - c0) / 1e6), 'ms')
    run.row('burst: CPU of the X server', '%.0f' % ((s1 - s0) / 1e6), 'ms')


def stage_floods(run):
    """Far more motions than any mouse sends, as remote desktops and scripts send them:
    the final colour must show soon and the memory must not grow."""
    args = run.args
    area = run.area
    if args.flood_over_window:
        # Over the program's own window, whose motion events Qt receives itself.
        x, y = run.desk.origin(run.picker.win)
        size = run.picker.win.get_geometry()
        area = (x, y, size.width, size.height)
    time.sleep(0.5)
    rss0, _ = memory_kb(run.pid)
    run.row('flood: RSS before', '%.1f' % (rss0 / 1024), 'MiB')
    for k in range(args.floods):
        spot = (run.B, run.F)[k & 1]
        sent, t, secs, server_secs = flood(run.desk, run.pid, run.server_pid, area,
                                           args.flood_rate, args.flood_secs, spot, run.swatch,
                                           run.colour[spot])
        time.sleep(1.0)
        rss, _ = memory_kb(run.pid)
        label = 'flood %d (sent %.0f/s for %g s)' % (k + 1, sent, args.flood_secs)
        if t is None:
            run.row(label + ': last motion to swatch', '> 15000', 'ms', '<= 100', False)
        else:
            run.row(label + ': last motion to swatch', '%.1f' % (1e3 * t), 'ms', '<= 100',
                    t <= 0.1)
        run.row(label + ': CPU of the program', '%.0f' % (1e3 * secs), 'ms')
        run.row(label + ': CPU of the X server', '%.0f' % (1e3 * server_secs), 'ms')
        grown = (rss - rss0) / 1024
        run.row(label + ': RSS 1 s after, growth', '%.1f' % grown, 'MiB', '<= 5', grown <= 5)


def crossing_points(rnd, screen, window, n):
    """n random points over the screen (w, h), about one in ten inside window (x, y, w, h)
    and the rest outside it, so that nearly every point over the window is a crossing."""
    (W, H), (x, y, w, h) = screen, window
    points = []
    while len(points) < n:
        if rnd.random() < 0.1:
            points.append((x + rnd.randrange(w), y + rnd.randrange(h)))
            continue
        px, py = rnd.randrange(W), rnd.randrange(H)
        if not (x <= px < x + w and y <= py < y + h):
            points.append((px, py))
    return points


def stage_crossing(run):
    """Motions as fast as XTest takes them, at random over the screen and across the
    program's window, whose motion, enter and leave events Qt receives itself: the final
    colour must show as soon as beside the window, and the memory must not grow."""
    desk, args = run.desk, run.args
    x, y = desk.origin(run.picker.win)
    size = run.picker.win.get_geometry()
    window = (x, y, size.width, size.height)
    points = crossing_points(run.rnd, (desk.W, desk.H), window, args.crossing - 1)
    inside = sum(1 for px, py in points
                 if x <= px < x + size.width and y <= py < y + size.height)
    time.sleep(0.5)
    rss0, _ = memory_kb(run.pid)
    run.row('crossing: RSS before', '%.1f' % (rss0 / 1024), 'MiB')
    for k in range(args.floods):
        spot = (run.B, run.F)[k & 1]
        (c0, s0), t0 = run.cpu(), now()
        for i, (px, py) in enumerate(points):
            desk.move(px, py, flush=(i & 63) == 63)
        desk.move(*spot)
        desk.d.sync()
        t_last = now()
        t = run.swatch.wait_for(run.colour[spot], t_last, 15.0)
        c1, s1 = run.cpu()
        time.sleep(1.0)
        rss, _ = memory_kb(run.pid)
        label = 'crossing %d (%d motions, %d over the window, %.0f/s)' % (
            k + 1, len(points) + 1, inside, (len(points) + 1) / (t_last - t0))
        if t is None:
            run.row(label + ': last motion to swatch', '> 15000', 'ms', '<= 100', False)
        else:
            run.row(label + ': last motion to swatch', '%.1f' % (1e3 * t), 'ms', '<= 100',
                    t <= 0.1)
        run.row(label + ': CPU of the program', '%.0f' % ((c1 - c0) / 1e6), 'ms')
        run.row(label + ': CPU of the X server', '%.0f' % ((s1 - s0) / 1e6), 'ms')
        grown = (rss - rss0) / 1024
        run.row(label + ': RSS 1 s after, growth', '%.1f' % grown, 'MiB', '<= 5', grown <= 5)


STAGES = (stage_startup, stage_memory, stage_rest, stage_streams, stage_jumps, stage_stops,
          stage_burst, stage_floods, stage_crossing)


def print_rows(rows, machine):
    if machine:
        for r in rows:
            print('ROW\t' + '\t'.join(r))
        return
    head = ('', 'figure', 'value', 'unit', 'target', 'verdict')
    widths = [max(len(r[i]) for r in rows + [head]) for i in range(6)]
    for r in [head] + rows:
        print('%-*s  %*s  %-*s  %-*s  %s' % (widths[1], r[1], widths[2], r[2], widths[3], r[3],
                                             widths[4], r[4], r[5]))


def main():
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    here = os.path.dirname(os.path.abspath(__file__))
    ap.add_argument('--program', default=os.path.join(here, '..', 'build', 'kolorica'))
    ap.add_argument('--rows', action='store_true')
    ap.add_argument('--starts', type=int, default=5, help='timed starts (after one warm-up)')
    ap.add_argument('--jumps', type=int, default=60)
    ap.add_argument('--stream-secs', type=float, default=10.0)
    ap.add_argument('--stream-runs', type=int, default=3, help='streams per rate (median)')
    ap.add_argument('--idle-secs', type=float, default=5.0)
    ap.add_argument('--burst', type=int, default=20000)
    ap.add_argument('--flood-rate', type=int, default=50000)
    ap.add_argument('--flood-secs', type=float, default=4.0)
    ap.add_argument('--floods', type=int, default=3)
    ap.add_argument('--flood-over-window', action='store_true',
                    help="the floods run over the program's window")
    ap.add_argument('--crossing', type=int, default=200000,
                    help='motions of each flood across the window')
    ap.add_argument('--only', help='comma-separated stages to run after start-up and memory '
                    '(rest, streams, jumps, stops, burst, floods, crossing)')
    ap.add_argument('--size', default='1920x1080x24')
    args = ap.parse_args()
    program = os.path.abspath(args.program)
    if not os.access(program, os.X_OK):
        sys.exit('whole_program: %s is not built' % program)

    xvfb, disp = start_xvfb(args.size, 'whole_program')
    tmp = tempfile.mkdtemp(prefix='kolorica-bench.')
    picker = None
    run = None
    try:
        desk = Desk(disp)
        env = dict(os.environ, DISPLAY=disp, HOME=os.path.join(tmp, 'home'),
                   XDG_RUNTIME_DIR=os.path.join(tmp, 'run'))
        env.pop('QT_QPA_PLATFORM', None)
        os.makedirs(env['HOME'])
        os.makedirs(env['XDG_RUNTIME_DIR'], mode=0o700)
        # The peer benchmark's way of starting an app and finding its window.
        picker = App(shlex.quote(program), '^%s$' % re.escape(TITLE), env)
        run = Run(args, desk, picker, xvfb.pid)
        desk.pattern_window([(p, c) for p, c in run.colour.items()])
        chosen = args.only.split(',') if args.only else None
        for stage in STAGES:
            name = stage.__name__[len('stage_'):]
            if chosen is None or name in ('startup', 'memory') or name in chosen:
                stage(run)
    finally:
        if picker:
            picker.stop()
        end(xvfb)
        shutil.rmtree(tmp, ignore_errors=True)

    rows = run.rows if run else []
    print_rows(rows, args.rows)
    return 0 if all(r[5] != 'MISS' for r in rows) else 1


if __name__ == '__main__':
    sys.exit(main())
