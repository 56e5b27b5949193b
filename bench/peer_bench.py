#!/usr/bin/python3
"""peer_bench.py - measure X11 colour pickers / magnifiers side by side.

For each app (a command plus a regular expression for its main window's title)
it runs, on one X display (a private Xvfb it starts, or --display):

  start-up     seconds from spawn to the MapNotify of the matching top-level
               window, and to "settled" (window image unchanged for 0.5 s)
  RSS / PSS    of the app's process tree, 1 s after settling
  idle CPU     CPU seconds of the app's process tree (and of the X server) over
               --idle seconds with the pointer still over the painted area
  polls?       whether the window changes when the screen under a still
               pointer changes (yes = it re-reads the screen on a timer)
  motions      CPU of the app tree and of the X server while --motions XTest
               pointer motions are injected as fast as possible over the
               painted area (and, optionally, --paced-count at --paced-rate/s),
               reported per 1,000 motions, raw and net of the idle rate
  latency      after one XTest jump between two spots, time until the app's
               window first changes and until >=95 % of the pixels that differ
               between the two spots show the new spot (distribution over
               --latency-trials jumps; --runs does not repeat this)

Figures are medians over --runs starts (after one untimed warm-up start of each app),
with min-max; the apps take turns, one run each per round, in an order that turns by one
from round to round.  A "(no app)" baseline row gives the X server's own cost of the
injection.  Only processes this script started are ended, by their ids.

Example (on the project's binary and gpick in one run):
  /usr/bin/python3 bench/peer_bench.py --start-xvfb --runs 5 \
      --app gpick 'Gpick$' --app ./build/kolorica 'Колорица'

Needs: /usr/bin/python3 with python-xlib (Debian python3-xlib), Xvfb for
--start-xvfb.  CPU time comes from /proc/<pid>/task/*/schedstat (ns).
"""
import argparse
import json
import os
import random
import re
import select
import shlex
import signal
import statistics
import subprocess
import sys
import tempfile
import time

from Xlib import X, Xatom, display, error as xerror
from Xlib.ext import xtest

# ---------------------------------------------------------------- helpers


def now():
    return time.monotonic()


def med_min_max(xs):
    xs = [x for x in xs if x is not None]
    if not xs:
        return None
    return (statistics.median(xs), min(xs), max(xs))


def pct(xs, p):
    xs = sorted(xs)
    if not xs:
        return None
    k = (len(xs) - 1) * p / 100.0
    f = int(k)
    c = min(f + 1, len(xs) - 1)
    return xs[f] + (xs[c] - xs[f]) * (k - f)


def children_tree(pid):
    """pid and all its descendants (by /proc ppid links)."""
    kids = {}
    for d in os.listdir('/proc'):
        if not d.isdigit():
            continue
        try:
            with open('/proc/%s/stat' % d) as f:
                s = f.read()
            ppid = int(s[s.rindex(')') + 2:].split()[1])
            kids.setdefault(ppid, []).append(int(d))
        except (OSError, ValueError):
            pass
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        todo.extend(kids.get(p, []))
    return out


def cpu_ns(pids):
    """Sum of on-CPU time (ns) of all live threads of the given processes."""
    tot = 0
    for p in pids:
        try:
            for t in os.listdir('/proc/%d/task' % p):
                try:
                    with open('/proc/%d/task/%s/schedstat' % (p, t)) as f:
                        tot += int(f.read().split()[0])
                except (OSError, ValueError, IndexError):
                    pass
        except OSError:
            pass
    return tot


def mem_kb(pids):
    rss = pss = 0
    for p in pids:
        try:
            with open('/proc/%d/status' % p) as f:
                for line in f:
                    if line.startswith('VmRSS:'):
                        rss += int(line.split()[1])
            with open('/proc/%d/smaps_rollup' % p) as f:
                for line in f:
                    if line.startswith('Pss:'):
                        pss += int(line.split()[1])
        except OSError:
            pass
    return rss, pss


# ---------------------------------------------------------------- X side

class XSession:
    def __init__(self, disp):
        self.name = disp
        self.d = display.Display(disp)
        self.scr = self.d.screen()
        self.root = self.scr.root
        self.W, self.H = self.scr.width_in_pixels, self.scr.height_in_pixels
        self.NET_WM_NAME = self.d.intern_atom('_NET_WM_NAME')
        self.UTF8 = self.d.intern_atom('UTF8_STRING')
        if not self.d.query_extension('XTEST').present:
            sys.exit('XTEST extension missing on ' + disp)
        self.server_pid = self._server_pid()

    def _server_pid(self):
        m = re.match(r'^[^:]*:(\d+)', self.name)
        if not m:
            return None
        try:
            with open('/tmp/.X%s-lock' % m.group(1)) as f:
                return int(f.read().strip())
        except (OSError, ValueError):
            return None

    def pattern_pixmap(self, block=8, start=1234):
        """A screen-sized pixmap of block x block squares of random colour (deterministic),
        and a graphics context on it, which the caller frees."""
        rnd = random.Random(start)
        depth = self.scr.root_depth
        pm = self.root.create_pixmap(self.W, self.H, depth)
        gc = pm.create_gc()
        nbx = (self.W + block - 1) // block
        for by in range(0, self.H, block):
            row = b''.join(bytes((rnd.randrange(256), rnd.randrange(256), rnd.randrange(256), 0)) * block
                           for _ in range(nbx))[:self.W * 4]
            h = min(block, self.H - by)
            pm.put_image(gc, 0, by, self.W, h, X.ZPixmap, depth, 0, row * h)
        return pm, gc

    def paint_root(self, block=8, start=1234):
        """Deterministic pattern of block x block squares of random colour."""
        pm, gc = self.pattern_pixmap(block, start)
        gc.free()
        self.root.change_attributes(background_pixmap=pm)
        self.root.clear_area(0, 0, 0, 0)
        pm.free()
        self.d.sync()

    def move(self, x, y):
        xtest.fake_input(self.d, X.MotionNotify, x=int(x), y=int(y))
        self.d.flush()
        while self.d.pending_events():      # drop stray PropertyNotify etc.
            self.d.next_event()

    def grab(self, x, y, w, h):
        return self.root.get_image(x, y, w, h, X.ZPixmap, 0xffffffff).data

    def title(self, win):
        try:
            p = win.get_full_property(self.NET_WM_NAME, self.UTF8)
            if p and p.value:
                v = p.value
                return v.decode('utf-8', 'replace') if isinstance(v, bytes) else str(v)
            n = win.get_wm_name()
            if isinstance(n, bytes):
                n = n.decode('latin-1')
            return n or ''
        except xerror.XError:
            return ''

    def geometry(self, win):
        g = win.get_geometry()
        t = win.translate_coords(self.root, 0, 0)
        return (-t.x, -t.y, g.width, g.height)

    def app_windows(self, pids):
        """Mapped top-level windows (children of the root); no WM assumed."""
        out = []
        for w in self.root.query_tree().children:
            try:
                if w.get_attributes().map_state == X.IsViewable:
                    out.append(w)
            except xerror.XError:
                pass
        return out


# ---------------------------------------------------------------- one app

class App:
    def __init__(self, cmd, title_re, env):
        self.cmd = cmd
        self.argv = shlex.split(cmd)
        self.title_re = re.compile(title_re)
        self.env = env
        self.proc = None
        self.win = None

    def start(self, xs, timeout=30.0):
        """Spawn; return seconds until the matching window is mapped."""
        xs.root.change_attributes(event_mask=X.SubstructureNotifyMask)
        xs.d.sync()
        while xs.d.pending_events():
            xs.d.next_event()
        t0 = now()
        self.proc = subprocess.Popen(self.argv, env=self.env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                     start_new_session=True)
        watched = {}
        mapped = set()
        deadline = t0 + timeout
        while now() < deadline:
            if self.proc.poll() is not None:
                raise RuntimeError('%s exited with %s before mapping' % (self.cmd, self.proc.returncode))
            if not xs.d.pending_events():
                select.select([xs.d.fileno()], [], [], 0.05)
            while xs.d.pending_events():
                ev = xs.d.next_event()
                t = now()
                w = None
                if ev.type == X.MapNotify:
                    w = ev.window
                    mapped.add(w.id)
                elif ev.type == X.PropertyNotify and ev.window.id in mapped:
                    w = ev.window
                elif ev.type == X.CreateNotify:
                    watched[ev.window.id] = ev.window
                    try:
                        ev.window.change_attributes(event_mask=X.PropertyChangeMask)
                    except xerror.XError:
                        pass
                    continue
                if w is None:
                    continue
                if self.title_re.search(xs.title(w)):
                    self.win = w
                    xs.root.change_attributes(event_mask=0)
                    xs.d.sync()
                    return t - t0
        raise RuntimeError('%s: no window matching %r mapped within %.0f s'
                           % (self.cmd, self.title_re.pattern, timeout))

    def pids(self):
        return children_tree(self.proc.pid) if self.proc else []

    def stop(self):
        if not self.proc:
            return
        if self.proc.poll() is None:
            try:
                os.killpg(self.proc.pid, signal.SIGTERM)   # its own session: only what we started
            except ProcessLookupError:
                pass
            try:
                self.proc.wait(3)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait(3)
        self.proc = None
        self.win = None


def settle_time(xs, app, t_map, quiet=0.5, timeout=10.0):
    """Seconds (from map) until the window image stops changing for `quiet` s."""
    x, y, w, h = xs.geometry(app.win)
    last = None
    t_change = now()
    t_end = now() + timeout
    while now() < t_end:
        img = hash(xs.grab(x, y, w, h))
        t = now()
        if img != last:
            last, t_change = img, t
        elif t - t_change >= quiet:
            return t_change - t_map
        time.sleep(0.01)
    return None


def free_area(xs, app, side=400):
    """A side x side square of the screen clear of the app's window(s)."""
    rects = [xs.geometry(w) for w in xs.app_windows(app.pids())]
    W, H = xs.W, xs.H
    cands = []
    for x0 in range(0, W - side + 1, 40):
        for y0 in range(0, H - side + 1, 40):
            ok = all(x0 + side <= rx or rx + rw <= x0 or y0 + side <= ry or ry + rh <= y0
                     for rx, ry, rw, rh in rects)
            if ok:
                cands.append((abs(x0 + side / 2 - W / 2) + abs(y0 + side / 2 - H / 2), x0, y0))
    if not cands:
        return (W - side, H - side, side)
    _, x0, y0 = min(cands)
    return (x0, y0, side)


def inject(xs, area, n, rate=None, phase=0):
    """n absolute motions on a serpentine path (4 px steps) inside area."""
    x0, y0, side = area
    per_row = max(1, (side - 20) // 4)
    dt = 1.0 / rate if rate else 0.0
    t0 = now()
    for i in range(n):
        k = i + phase
        r, c = divmod(k % (per_row * per_row), per_row)
        if r & 1:
            c = per_row - 1 - c
        xtest.fake_input(xs.d, X.MotionNotify, x=x0 + 10 + 4 * c, y=y0 + 10 + 4 * r)
        if rate:
            xs.d.flush()
            t_next = t0 + (i + 1) * dt
            while now() < t_next:
                pass
        elif (i & 63) == 0:
            xs.d.flush()
    xs.d.sync()
    return now() - t0


def wait_idle(pids, idle_rate, cap=120.0):
    """Wait until 100 ms pass with the app using no more than 2x its idle rate.
    Returns False if still busy after cap seconds (an app that cannot keep up)."""
    t_stop = now() + cap
    while now() < t_stop:
        c0 = cpu_ns(pids)
        time.sleep(0.1)
        if (cpu_ns(pids) - c0) / 1e9 <= max(2 * idle_rate * 0.1, 0.002):
            return True
    return False


def cpu_during(xs, app, fn, idle_rate_app, drain_cap=120.0):
    """Run fn(); wait until the app is back to idle; return CPU figures (s)."""
    pids = app.pids() if app else []
    spids = [xs.server_pid] if xs.server_pid else []
    a0, s0, t0 = cpu_ns(pids), cpu_ns(spids), now()
    inj_s = fn()
    t_inj = now()
    drained = wait_idle(pids, idle_rate_app, drain_cap) if app else True
    a1, s1, t1 = cpu_ns(pids), cpu_ns(spids), now()
    app_s = (a1 - a0) / 1e9
    return {'wall_s': t1 - t0, 'inject_s': inj_s, 'app_cpu_s': app_s,
            'backlog_s': t1 - t_inj, 'drained': drained,
            'app_cpu_net_s': app_s - idle_rate_app * (t1 - t0),
            'server_cpu_s': (s1 - s0) / 1e9}


def idle_cpu(xs, app, secs):
    pids = app.pids()
    spids = [xs.server_pid] if xs.server_pid else []
    a0, s0, t0 = cpu_ns(pids), cpu_ns(spids), now()
    time.sleep(secs)
    a1, s1, t1 = cpu_ns(pids), cpu_ns(spids), now()
    return (a1 - a0) / 1e9, (s1 - s0) / 1e9, t1 - t0


def _u32(data):
    return memoryview(data).cast('I')


def polls_screen(xs, app, area):
    """Change the screen under a still pointer; does the app's window change?"""
    x0, y0, side = area
    px, py = x0 + side // 2, y0 + side // 2
    xs.move(px, py)
    time.sleep(0.8)
    wx, wy, ww, wh = xs.geometry(app.win)
    before = xs.grab(wx, wy, ww, wh)
    gc = xs.root.create_gc(foreground=0x00ff00, subwindow_mode=X.IncludeInferiors)
    xs.root.fill_rectangle(gc, px - 60, py - 60, 120, 120)
    xs.d.sync()
    t0 = now()
    changed = None
    while now() - t0 < 1.5:
        if xs.grab(wx, wy, ww, wh) != before:
            changed = now() - t0
            break
        time.sleep(0.005)
    xs.root.clear_area(px - 60, py - 60, 120, 120)
    gc.free()
    xs.d.sync()
    time.sleep(0.3)
    return changed


def latency(xs, app, area, trials, rng):
    """Jump the pointer between spots A and B; time the window's response."""
    x0, y0, side = area
    A = (x0 + side // 4, y0 + side // 4)
    B = (x0 + 3 * side // 4, y0 + 3 * side // 4)
    wx, wy, ww, wh = xs.geometry(app.win)

    def snap(p):
        xs.move(*p)
        time.sleep(0.8)
        i1 = xs.grab(wx, wy, ww, wh)
        time.sleep(0.3)
        i2 = xs.grab(wx, wy, ww, wh)
        return _u32(i1), _u32(i2)

    a1, a2 = snap(A)
    b1, b2 = snap(B)
    n = ww * wh
    diff = [i for i in range(n) if a1[i] == a2[i] and b1[i] == b2[i] and a1[i] != b1[i]]
    if not diff:
        return {'follows': False}
    sample = diff if len(diff) <= 400 else rng.sample(diff, 400)
    xs_ = [i % ww for i in sample]
    ys_ = [i // ww for i in sample]
    bx0, by0, bx1, by1 = min(xs_), min(ys_), max(xs_) + 1, max(ys_) + 1
    bw = bx1 - bx0
    idx = [(i // ww - by0) * bw + (i % ww - bx0) for i in sample]
    val = {'A': [a1[i] for i in sample], 'B': [b1[i] for i in sample]}
    first, full, timeouts, polls = [], [], 0, []
    state = 'B'
    for _ in range(trials):
        target = 'A' if state == 'B' else 'B'
        time.sleep(rng.uniform(0.15, 0.35))
        old, new = val[state], val[target]
        t0 = now()
        xs.move(*(A if target == 'A' else B))
        t_first = t_full = None
        npoll = 0
        while now() - t0 < 2.0:
            cur = _u32(xs.grab(wx + bx0, wy + by0, bw, by1 - by0))
            t = now()
            npoll += 1
            same_new = 0
            moved = False
            for k, j in enumerate(idx):
                v = cur[j]
                if v == new[k]:
                    same_new += 1
                if v != old[k]:
                    moved = True
            if moved and t_first is None:
                t_first = t - t0
            if same_new >= 0.95 * len(idx):
                t_full = t - t0
                break
            time.sleep(0.0005)
        if t_full is None:
            timeouts += 1
        else:
            first.append(t_first)
            full.append(t_full)
            polls.append((t_full) / max(npoll, 1))
        state = target
    return {'follows': True, 'diff_px': len(diff), 'bbox': [bx0, by0, bw, by1 - by0],
            'first_ms': [x * 1e3 for x in first], 'full_ms': [x * 1e3 for x in full],
            'timeouts': timeouts, 'poll_ms': statistics.median(polls) * 1e3 if polls else None}


# ---------------------------------------------------------------- driver

def run_app(xs, app, args, rng, do_once):
    r = {}
    xs.move(xs.W - 60, 60)
    t_map = app.start(xs)
    r['startup_map_s'] = t_map
    t_set = settle_time(xs, app, now())
    r['settled_after_map_s'] = t_set
    r['startup_settled_s'] = (t_map + t_set) if t_set is not None else None
    area = free_area(xs, app)
    r['area'] = area
    xs.move(area[0] + area[2] // 2, area[1] + area[2] // 2)
    time.sleep(1.0)
    r['rss_kb'], r['pss_kb'] = mem_kb(app.pids())
    a, s, dt = idle_cpu(xs, app, args.idle)
    r['idle_app_cpu_pct'] = 100 * a / dt
    r['idle_server_cpu_pct'] = 100 * s / dt
    idle_rate = a / dt
    m = cpu_during(xs, app, lambda: inject(xs, area, args.motions), idle_rate)
    k = 1000.0 / args.motions
    r['fast_rate_per_s'] = args.motions / m['inject_s']
    r['fast_app_cpu_ms_per_1k'] = 1e3 * m['app_cpu_s'] * k
    r['fast_app_cpu_net_ms_per_1k'] = 1e3 * m['app_cpu_net_s'] * k
    r['fast_server_cpu_ms_per_1k'] = 1e3 * m['server_cpu_s'] * k
    r['fast_wall_s'] = m['wall_s']
    r['fast_backlog_s'] = m['backlog_s']
    r['fast_drained'] = m['drained']
    if args.paced_count:
        time.sleep(0.5)
        m = cpu_during(xs, app, lambda: inject(xs, area, args.paced_count, args.paced_rate, 7), idle_rate)
        k = 1000.0 / args.paced_count
        r['paced_app_cpu_ms_per_1k'] = 1e3 * m['app_cpu_s'] * k
        r['paced_app_cpu_net_ms_per_1k'] = 1e3 * m['app_cpu_net_s'] * k
        r['paced_server_cpu_ms_per_1k'] = 1e3 * m['server_cpu_s'] * k
        r['paced_backlog_s'] = m['backlog_s']
        r['paced_drained'] = m['drained']
    if do_once:
        time.sleep(0.5)
        r['polls_screen_s'] = polls_screen(xs, app, area)
        if args.latency_trials:
            r['latency'] = latency(xs, app, area, args.latency_trials, rng)
    app.stop()
    return r


def baseline(xs, args):
    """X server cost of the injection itself, no app running."""
    area = (xs.W // 2 - 200, xs.H // 2 - 200, 400)
    out = []
    for _ in range(max(1, args.runs)):
        m = cpu_during(xs, None, lambda: inject(xs, area, args.motions), 0.0)
        b = {'fast_rate_per_s': args.motions / m['inject_s'],
             'fast_server_cpu_ms_per_1k': 1e3 * m['server_cpu_s'] * 1000.0 / args.motions}
        if args.paced_count:
            m = cpu_during(xs, None, lambda: inject(xs, area, args.paced_count, args.paced_rate), 0.0)
            b['paced_server_cpu_ms_per_1k'] = 1e3 * m['server_cpu_s'] * 1000.0 / args.paced_count
        out.append(b)
        time.sleep(0.3)
    return out


ROWS = [
    ('startup_map_s', 'start-up to window mapped', 's', 1),
    ('startup_settled_s', 'start-up to window settled', 's', 1),
    ('rss_kb', 'RSS after start', 'MiB', 1 / 1024),
    ('pss_kb', 'PSS after start', 'MiB', 1 / 1024),
    ('idle_app_cpu_pct', 'idle CPU, app', '%', 1),
    ('idle_server_cpu_pct', 'idle CPU, X server', '%', 1),
    ('fast_rate_per_s', 'injection rate, fast', 'motions/s', 1),
    ('fast_app_cpu_ms_per_1k', 'CPU per 1k fast motions, app', 'ms', 1),
    ('fast_app_cpu_net_ms_per_1k', '  same, net of idle', 'ms', 1),
    ('fast_server_cpu_ms_per_1k', 'CPU per 1k fast motions, X server', 'ms', 1),
    ('fast_backlog_s', 'busy after the last fast motion', 's', 1),
    ('paced_app_cpu_ms_per_1k', 'CPU per 1k paced motions, app', 'ms', 1),
    ('paced_app_cpu_net_ms_per_1k', '  same, net of idle', 'ms', 1),
    ('paced_server_cpu_ms_per_1k', 'CPU per 1k paced motions, X server', 'ms', 1),
    ('paced_backlog_s', 'busy after the last paced motion', 's', 1),
]


def fmt(v):
    if v is None:
        return '-'
    a = abs(v)
    if a >= 1000:
        return '%.0f' % v
    if a >= 100:
        return '%.1f' % v
    if a >= 10:
        return '%.2f' % v
    return '%.3f' % v


def table(names, results, base, args):
    hdr = ['metric', 'unit'] + names
    lines = []
    for key, label, unit, scale in ROWS:
        if key.startswith('paced') and not args.paced_count:
            continue
        cells = []
        for n in names:
            mm = med_min_max([r.get(key) for r in results[n]])
            cells.append('-' if mm is None else '%s (%s-%s)' % tuple(fmt(x * scale) for x in mm))
        lines.append([label, unit] + cells)
    if base:
        for key, label in (('fast_server_cpu_ms_per_1k', 'baseline: X server CPU per 1k fast motions, no app'),
                           ('paced_server_cpu_ms_per_1k', 'baseline: X server CPU per 1k paced motions, no app'),
                           ('fast_rate_per_s', 'baseline: injection rate, no app')):
            mm = med_min_max([b.get(key) for b in base])
            if mm is None:
                continue
            lines.append([label, 'ms' if 'cpu' in key else 'motions/s',
                          '%s (%s-%s)' % tuple(fmt(x) for x in mm)] + [''] * (len(names) - 1))
    for n in names:
        bad = [i for i, r in enumerate(results[n]) if not r.get('fast_drained', True) or not r.get('paced_drained', True)]
        if bad:
            lines.append(['%s: still busy 120 s after injection in runs' % n, '', str(bad)] + [''] * (len(names) - 1))
    for n in names:
        once = [r for r in results[n] if 'polls_screen_s' in r]
        if not once:
            continue
        o = once[0]
        ps = o['polls_screen_s']
        lines.append(['%s: window changes with still pointer' % n, '',
                      'yes, after %.0f ms (re-reads on a timer)' % (ps * 1e3) if ps is not None
                      else 'no (within 1.5 s)'] + [''] * (len(names) - 1))
        L = o.get('latency')
        if L is None:
            continue
        if not L['follows']:
            lines.append(['%s: follows the pointer' % n, '', 'no visible change'] + [''] * (len(names) - 1))
            continue
        for k, lab in (('first_ms', 'first change'), ('full_ms', '95% of new view')):
            xs_ = L[k]
            if xs_:
                lines.append(['%s: latency to %s' % (n, lab), 'ms',
                              'p50 %s, p10 %s, p90 %s, min %s, max %s, n=%d, timeouts %d, poll %.2f ms'
                              % (fmt(pct(xs_, 50)), fmt(pct(xs_, 10)), fmt(pct(xs_, 90)), fmt(min(xs_)),
                                 fmt(max(xs_)), len(xs_), L['timeouts'], L['poll_ms'] or 0)]
                             + [''] * (len(names) - 1))
    widths = [max(len(str(r[i])) for r in [hdr] + lines) for i in range(len(hdr))]
    out = ['| ' + ' | '.join(str(h).ljust(widths[i]) for i, h in enumerate(hdr)) + ' |',
           '|' + '|'.join('-' * (w + 2) for w in widths) + '|']
    for r in lines:
        out.append('| ' + ' | '.join(str(c).ljust(widths[i]) for i, c in enumerate(r)) + ' |')
    return '\n'.join(out)


XVFB = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'scripts', 'private-xvfb.sh')


def start_xvfb(size, who='peer_bench'):
    """A private Xvfb from scripts/private-xvfb.sh, which reports the display number that
    Xvfb chose: (the server's process, ':N'). End the process with end()."""
    p = subprocess.Popen([XVFB, '-screen', '0', size], stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL, start_new_session=True)
    fd, number = p.stdout.fileno(), b''
    deadline = now() + 30
    while now() < deadline and select.select([fd], [], [], deadline - now())[0]:
        c = os.read(fd, 1)
        if not c or c == b'\n':
            break
        number += c
    if not number.isdigit():
        end(p)
        sys.exit('%s: Xvfb did not start' % who)
    return p, ':' + number.decode()


def end(proc, grace=3.0):
    """Ends a process this script started: SIGTERM, then SIGKILL after grace seconds."""
    if proc.poll() is None:
        proc.terminate()
    try:
        proc.wait(grace)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument('--app', nargs=2, action='append', metavar=('COMMAND', 'TITLE_REGEX'), required=True,
                    help='command line to start the app, and a regex for its main window title')
    ap.add_argument('--name', action='append', help='column names (default: first word of the command)')
    ap.add_argument('--display', help='use this X display (default: $DISPLAY unless --start-xvfb)')
    ap.add_argument('--start-xvfb', action='store_true', help='start a private Xvfb -nolisten tcp')
    ap.add_argument('--size', default='1920x1080x24')
    ap.add_argument('--runs', type=int, default=5)
    ap.add_argument('--idle', type=float, default=10.0, help='seconds of idle CPU measurement')
    ap.add_argument('--motions', type=int, default=10000, help='fast motions per run')
    ap.add_argument('--paced-count', type=int, default=1000)
    ap.add_argument('--paced-rate', type=float, default=250.0, help='motions/s for the paced run')
    ap.add_argument('--latency-trials', type=int, default=60)
    ap.add_argument('--no-paint', action='store_true', help='do not paint the root window')
    ap.add_argument('--keep-home', action='store_true',
                    help="run apps with the caller's HOME instead of a fresh temporary one")
    ap.add_argument('--json', help='write all raw figures here')
    ap.add_argument('--random-start', type=int, default=1)
    args = ap.parse_args()

    xvfb = None
    disp = args.display or os.environ.get('DISPLAY')
    if args.start_xvfb:
        xvfb, disp = start_xvfb(args.size)
    if not disp:
        sys.exit('no display: give --display or --start-xvfb')
    rng = random.Random(args.random_start)
    tmp = tempfile.mkdtemp(prefix='peer_bench.')
    try:
        xs = XSession(disp)
        if not args.no_paint:
            xs.paint_root()
        env = dict(os.environ, DISPLAY=disp)
        if not args.keep_home:
            env['HOME'] = os.path.join(tmp, 'home')
            os.makedirs(env['HOME'])
        env['XDG_RUNTIME_DIR'] = os.path.join(tmp, 'run')
        os.makedirs(env['XDG_RUNTIME_DIR'], mode=0o700)
        names = args.name or []
        names += [shlex.split(c)[0].split('/')[-1] for c, _ in args.app[len(names):]]
        base = baseline(xs, args)
        apps = [App(cmd, title, env) for cmd, title in args.app]
        results = {name: [] for name in names}
        for name, app in zip(names, apps):
            print('== %s: warm-up start' % name, file=sys.stderr)
            try:
                app.start(xs)
                time.sleep(1.0)
            finally:
                app.stop()
        # Round by round, the order of the programs turns by one, so that none of them always
        # runs first or right after the same one.
        for i in range(args.runs):
            for k in range(len(apps)):
                j = (i + k) % len(apps)
                print('== %s: run %d/%d' % (names[j], i + 1, args.runs), file=sys.stderr)
                try:
                    results[names[j]].append(run_app(xs, apps[j], args, rng, do_once=(i == 0)))
                finally:
                    apps[j].stop()
                time.sleep(0.5)
        print('display %s %dx%d, %d runs (+1 warm-up) per app, idle %.0f s, %d fast motions, '
              '%d paced motions at %.0f/s; medians (min-max)'
              % (disp, xs.W, xs.H, args.runs, args.idle, args.motions, args.paced_count, args.paced_rate))
        print(table(names, results, base, args))
        if args.json:
            with open(args.json, 'w') as f:
                json.dump({'args': vars(args), 'baseline': base, 'results': results}, f, indent=1)
    finally:
        if xvfb:
            end(xvfb)
        import shutil
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == '__main__':
    main()
