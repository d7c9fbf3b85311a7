"""What bench.py and net_figures.py both drive: the callers on their
pseudo-terminals and stampers, the timed loop that types their keys, the
door's pub of DOOR.SYS nodes, the typing script and the screen latencies,
with the clocks and figures they read. Imports neither of them."""

import atexit
import fcntl
import math
import os
import pty
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import time
import tty

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
from harness import Pub, Terminal  # noqa: E402

KEY_GAP_NS = 100_000_000     # ten keys a second per typer
LINE_LETTERS = 8             # then Enter
ALPHABET = "abcdefghijklmnopqrstuvwxyz"
FRAME_HEAD = struct.Struct("=QI")   # a stamper's frame: stamp (ns) and length
SLOW_NS = 5_000_000          # "share over 5 ms"
JITTER_NS = 40_000_000


def now_ns():
    return time.monotonic_ns()


class Caller:
    """One pseudo-terminal: the caller's side of a node. A stamper of its own
    reads it and stamps each read; the loop writes the keys to fd and takes
    the stamped reads from rfd."""

    def __init__(self, node, fd, proc):
        self.node = node
        self.fd = fd
        self.proc = proc
        self.chunks = []          # (monotonic ns right after the read, bytes)
        self.fed = 0
        self.term = Terminal(24, "cp437")
        self.closed = False       # nothing more to read
        self.line_no = node * 3     # first letter of the next typed line
        self.rfd, w = os.pipe()
        self.stamper = subprocess.Popen([stamper_program()], stdin=fd, stdout=w, close_fds=True)
        os.close(w)
        self.frames = b""
        self.hung_up = False

    def take(self, data):
        """Stamped reads from the stamper's frames; False at their end."""
        if not data:
            self.closed = True
            return False
        buf = self.frames + data
        at = 0
        while len(buf) - at >= FRAME_HEAD.size:
            stamp, size = FRAME_HEAD.unpack_from(buf, at)
            if len(buf) - at - FRAME_HEAD.size < size:
                break
            start = at + FRAME_HEAD.size
            self.chunks.append((stamp, buf[start:start + size]))
            at = start + size
        self.frames = buf[at:]
        return True

    def hang_up(self):
        """Closes the terminal: the stamper holds it open too."""
        if self.hung_up:
            return
        self.hung_up = True
        self.closed = True
        if self.stamper.poll() is None:
            self.stamper.kill()
        self.stamper.wait()
        os.close(self.rfd)
        os.close(self.fd)

    def pids(self):
        pids = [self.proc.pid]
        try:
            with open("/proc/%d/task/%d/children" % (self.proc.pid, self.proc.pid)) as f:
                pids += [int(p) for p in f.read().split()]
        except OSError:
            pass
        return pids

    def feed(self, upto=None):
        end = len(self.chunks) if upto is None else upto
        while self.fed < end:
            self.term.feed(self.chunks[self.fed][1])
            self.fed += 1

    def bytes_between(self, t0, t1):
        return sum(len(b) for t, b in self.chunks if t0 <= t < t1)


def spawn(argv, cwd, env):
    master, slave = pty.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 80, 0, 0))
    tty.setraw(slave)
    proc = subprocess.Popen(argv, cwd=cwd, env=env, stdin=slave, stdout=slave, stderr=slave,
                            start_new_session=True, close_fds=True)
    os.close(slave)
    return master, proc


def pump(callers, until_ns, sends=()):
    """The timed loop: writes each key at its time and takes the stamped
    reads (the stamps are the stampers', so this loop's own pace is not in
    them)."""
    by_fd = {c.rfd: c for c in callers if not c.closed}
    i = 0
    while True:
        t = now_ns()
        while i < len(sends) and sends[i].due <= t:
            key = sends[i]
            key.sent = now_ns()
            os.write(key.typer.fd, key.byte)
            i += 1
            t = now_ns()
        if t >= until_ns:
            return
        wake = sends[i].due if i < len(sends) else until_ns
        ready = select.select(list(by_fd), [], [], max(0.0, (min(wake, until_ns) - t) / 1e9))[0]
        for fd in ready:
            try:
                data = os.read(fd, 1 << 20)
            except OSError:
                data = b""
            if not by_fd[fd].take(data):
                del by_fd[fd]


def wait_for(callers, pred, what, timeout=30.0):
    """Untimed: pumps and emulates the screens until pred() holds."""
    end = time.time() + timeout
    while time.time() < end:
        pump(callers, now_ns() + 20_000_000)
        for c in callers:
            c.feed()
        if pred():
            return
    raise RuntimeError("timed out waiting for %s" % what)


def node_numbers(n):
    # Nodes 1 to 9 first, as a BBS numbers its lines; the tenth is node 0.
    return list(range(1, min(n, 9) + 1)) + ([0] if n == 10 else [])


class DoorPub:
    label = "door"

    def __init__(self, bindir, count, output, node_bindirs=None):
        """node_bindirs: build directories the nodes take in turn (two builds
        on one pub); else every node runs bindir's door."""
        self.pub = Pub(bindir, "veldon", key_step_limit=10)
        self.bindir = self.pub.bindir
        self.output = output
        self.callers = []
        for i, n in enumerate(node_numbers(count)):
            own = node_bindirs[i % len(node_bindirs)] if node_bindirs else None
            self.callers.append(self.start_node(n, bindir=own))
            c = self.callers[-1]
            wait_for([c], lambda c=c: "p   r   e   s   s" in c.term.text(), "the title on node %d" % n)
            os.write(c.fd, b" ")
            wait_for(self.callers, lambda c=c: "( CALLER %d )" % c.node in c.term.row(1),
                     "the chat on node %d" % n)
        wait_for(self.callers, lambda: all(len(bar_rows(c)) == count for c in self.callers),
                 "every window on every screen")
        settle(self.callers, 1.0)

    def start_node(self, n, ctl_extra=None, bindir=None):
        d = os.path.join(self.pub.root, "node%d" % n)
        os.makedirs(d, exist_ok=True)
        ctl = "BBSTYPE DOORSYS\r\nSTATUS ON\r\n"
        if ctl_extra is not None:
            ctl += ctl_extra
        elif self.output:
            ctl += "OUTPUT %s\r\n" % self.output
        with open(os.path.join(d, "VELDON.CTL"), "w") as f:
            f.write(ctl)
        door_sys = [""] * 52
        door_sys[0] = "COM1:"
        door_sys[1] = "38400"
        door_sys[3] = str(n)
        door_sys[9] = "Caller %d" % n
        door_sys[17] = "3600"
        door_sys[18] = "60"
        door_sys[19] = "GR"
        with open(os.path.join(d, "DOOR.SYS"), "w") as f:
            f.write("\r\n".join(door_sys) + "\r\n")
        env = dict(os.environ, VELDON=self.pub.data)
        fd, proc = spawn([os.path.join(os.path.abspath(bindir) if bindir else self.bindir, "veldon")], d, env)
        return Caller(n, fd, proc)

    def regions(self, observer):
        """Rows of each other node's window on the observer's screen."""
        bars = bar_rows(observer)
        rows = sorted(bars)
        out = {}
        for k, r in enumerate(rows):
            end = rows[k + 1] if k + 1 < len(rows) else 24
            out[bars[r]] = list(range(r + 1, end))
        return out

    def begin_close(self):
        # Ctrl-Q; the doors then show their statistics for a few seconds.
        for c in self.callers:
            if not c.closed and c.proc.poll() is None:
                try:
                    os.write(c.fd, b"\x11")
                except OSError:
                    pass

    def close(self):
        statuses = stop(self.callers)
        self.pub.close()
        return statuses


def bar_rows(caller):
    """{row index: node} of the status bars on a caller's screen."""
    bars = {}
    for r, line in enumerate(caller.term.rows()):
        if line.startswith("( CALLER "):
            try:
                bars[r] = int(line[9:line.index(" )")])
            except ValueError:
                pass
    return bars


def settle(callers, seconds):
    pump(callers, now_ns() + int(seconds * 1e9))


def stop(callers, closed=False):
    """Waits for each program to end (killing what hangs); returns their statuses."""
    end = time.time() + 10
    while time.time() < end and any(c.proc.poll() is None for c in callers):
        if not closed:
            pump(callers, now_ns() + 50_000_000)
        else:
            time.sleep(0.05)
    statuses = {}
    for c in callers:
        if c.proc.poll() is None:
            os.killpg(c.proc.pid, signal.SIGKILL)
            c.proc.wait()
        statuses[c.node] = c.proc.returncode
        c.hang_up()
    return statuses


class Key:
    def __init__(self, typer, due, byte, prefix):
        self.typer = typer
        self.due = due
        self.byte = byte
        self.prefix = prefix      # the line as it should show after this key; None for Enter
        self.sent = None


def typing_script(typer, start, count, gap, phase, rng):
    """About count keys, ten a second: lines of eight letters and Enter, the
    last line ended too. Each key comes up to 40 ms early or late, as people
    type, so that the nodes' writes meet now and then. A typer's lines start
    with the letters of the alphabet in turn, so no two lines one window
    shows start alike."""
    keys = []
    line = ""
    k = 0
    while k < count or line:
        due = start + phase * gap // 26 + k * gap + rng.randint(-JITTER_NS, JITTER_NS)
        k += 1
        if len(line) == LINE_LETTERS or (k > count and line):
            keys.append(Key(typer, due, b"\r", None))
            line = ""
            typer.line_no += 1
            continue
        ch = ALPHABET[typer.line_no % 26] if not line else rng.choice(ALPHABET)
        line += ch
        keys.append(Key(typer, due, ch.encode(), line))
    return keys


def cpu_ns(pid):
    try:
        with open("/proc/%d/schedstat" % pid) as f:
            return int(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        try:
            with open("/proc/%d/stat" % pid) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            return (int(fields[11]) + int(fields[12])) * 1_000_000_000 // os.sysconf("SC_CLK_TCK")
        except OSError:
            return 0


def percentile(sorted_values, p):
    if not sorted_values:
        return None
    # Nearest rank.
    k = min(len(sorted_values) - 1, max(0, math.ceil(p / 100.0 * len(sorted_values)) - 1))
    return sorted_values[k]


def summary(values_ns, lost=0):
    v = sorted(values_ns)
    if not v:
        return {"n": 0, "lost": lost}
    return {"n": len(v), "lost": lost, "median": v[(len(v) - 1) // 2] / 1e6, "p99": percentile(v, 99) / 1e6,
            "max": v[-1] / 1e6, "slow": 100.0 * sum(1 for x in v if x > SLOW_NS) / len(v)}


def screen_latencies(setup, keys, first_chunk):
    """Feeds each observer's stored bytes through its emulated screen and
    finds, for every key, the first read after which the typer's window on
    that screen shows the key."""
    found, lost = [], 0
    for obs in setup.callers:
        regions = setup.regions(obs)
        mine = [k for k in keys if k.typer is not obs and k.prefix is not None]
        mine.sort(key=lambda k: k.sent)
        pending = []
        j = 0
        idx = first_chunk[obs.node]
        obs.feed(idx)
        for t, _ in obs.chunks[idx:]:
            obs.feed(obs.fed + 1)
            while j < len(mine) and mine[j].sent <= t:
                pending.append(mine[j])
                j += 1
            if not pending:
                continue
            rows_of = {}
            still = []
            for k in pending:
                node = k.typer.node
                if node not in rows_of:
                    buf = obs.term.screen.buffer
                    rows_of[node] = ["".join(buf[r][x].data for x in range(80)) for r in regions.get(node, [])]
                if any(row.startswith(k.prefix) for row in rows_of[node]):
                    found.append(t - k.sent)
                else:
                    still.append(k)
            pending = still
        lost += len(pending) + (len(mine) - j)
    return summary(found, lost)


_stamper = []


def stamper_program():
    """bench/stamper.c, built once a run."""
    if not _stamper:
        work = tempfile.mkdtemp(prefix="veldon-stamper-")
        atexit.register(shutil.rmtree, work, True)
        _stamper.append(compile_c(work, "stamper"))
    return _stamper[0]


def compile_c(workdir, name):
    cc = shutil.which("cc") or shutil.which("gcc")
    if cc is None:
        raise RuntimeError("no C compiler for the benchmark's %s program" % name)
    program = os.path.join(workdir, name)
    subprocess.run([cc, "-O2", "-Wall", "-Wextra", "-o", program, os.path.join(HERE, name + ".c")], check=True)
    return program


def fmt(v, spec="%.2f"):
    return "-" if v is None else spec % v
