"""Runs the real door programs on pseudo-terminals and reads their screens
through the pyte terminal emulator, set up as a BBS caller's terminal."""

import codecs
import os
import shutil
import signal
import struct
import subprocess
import tempfile
import time

import pexpect
import pyte

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SAMPLE = os.path.join(ROOT, "sample")
RECORD_SIZE = {"veldon": 1084, "veldon-ra": 1084, "veldon-pcb": 1084, "veldon-ra-notice": 1085}


class BbsScreen(pyte.Screen):
    """ANSI-BBS terminals home the cursor when the screen is cleared."""

    def select_graphic_rendition(self, *attrs):
        # Blink (5, 6; off: 25) is kept in the strikethrough flag, which no
        # screen of the door uses, so that screens can be compared with it.
        blink = {5: 9, 6: 9, 25: 29}
        super().select_graphic_rendition(*[blink.get(a, a) for a in attrs])

    def erase_in_display(self, how=0, *args, **kwargs):
        super().erase_in_display(how, *args, **kwargs)
        # pyte erases only the cells it has stored: the others would keep the
        # default colours instead of taking the current background.
        rows = {0: range(self.cursor.y + 1, self.lines), 1: range(self.cursor.y)}.get(how, range(self.lines))
        for y in rows:
            for x in range(self.columns):
                self.buffer[y][x] = self.cursor.attrs
        if how == 2:
            self.cursor_position()


class Terminal:
    def __init__(self, rows, encoding):
        self.screen = BbsScreen(80, rows)
        self.stream = pyte.Stream(self.screen)
        self.decoder = codecs.getincrementaldecoder(encoding)(errors="replace")
        self.raw = bytearray()

    def feed(self, data):
        self.raw += data
        self.stream.feed(self.decoder.decode(data))

    def rows(self):
        return [line.rstrip() for line in self.screen.display]

    def row(self, n):
        return self.screen.display[n - 1].rstrip()

    def text(self):
        return "\n".join(self.rows())

    def cells(self, n):
        """Row n's 80 cells: character, foreground, background, bright, blink."""
        line = self.screen.buffer[n - 1]
        out = []
        for x in range(80):
            c = line[x]
            fg = "white" if c.fg == "default" else c.fg
            bg = "black" if c.bg == "default" else c.bg
            out.append((c.data, fg, bg, c.bold, c.strikethrough))
        return out


def decode_record(b, notice):
    """A node record, field by field, from its bytes."""
    shift = 1 if notice else 0

    def text(at, cap):
        assert b[at] <= cap, "length byte %d above %d" % (b[at], cap)
        return b[at + 1: at + 1 + b[at]].decode("cp437")

    return {
        "active": b[0],
        "sequence": struct.unpack("<H", b[1:3])[0],
        "repaint": b[3] if notice else None,
        "name": text(3 + shift, 20),
        "status_fg": b[24 + shift],
        "status_bg": b[25 + shift],
        "status": text(26 + shift, 40),
        "text_colour": b[67 + shift],
        "time_left": text(68 + shift, 4),
        "current_line": b[73 + shift],
        "lines": [text(74 + shift + 101 * k, 100) for k in range(10)],
        "bytes": b,
    }


class Pub:
    """A temporary BBS: one shared data directory and a directory per node."""

    def __init__(self, bindir, program="veldon", key_step_limit=5):
        self.bindir = os.path.abspath(bindir)
        self.program = program
        self.root = tempfile.mkdtemp(prefix="veldon-e2e-")
        self.data = os.path.join(self.root, "data") + "/"
        os.makedirs(self.data)
        for name in sorted(os.listdir(SAMPLE)):
            if name.startswith("V") and name.endswith((".ANS", ".ASC")):
                shutil.copy(os.path.join(SAMPLE, name), self.data)
        colours = [14, 11, 10, 13, 12, 9, 15, 14, 11, 10]
        lines = [self.data, "", "", str(key_step_limit), "0", "OFF"] + [str(c) for c in colours]
        with open(os.path.join(self.data, "VELDON.CFG"), "wb") as f:
            f.write(("\r\n".join(lines) + "\r\n").encode())
        self.tool(["create"] + (["--notice"] if program == "veldon-ra-notice" else []) + [self.data])
        self.nodes = []

    def tool(self, args, check=True):
        r = subprocess.run([os.path.join(self.bindir, "veldon-db")] + args, capture_output=True, text=True)
        if check and r.returncode != 0:
            raise AssertionError("veldon-db %s: %s" % (args, r.stderr))
        return r

    def db_path(self):
        return os.path.join(self.data, "VELDONDB.ASE")

    def record(self, n):
        size = RECORD_SIZE[self.program]
        with open(self.db_path(), "rb") as f:
            f.seek(n * size)
            b = f.read(size)
        return decode_record(b, self.program == "veldon-ra-notice")

    def node(self, n, name, minutes=60, console=False, extra_ctl="", args=(), graphics="GR", port="COM1:",
             stderr_path=None, preexec=None, env=None):
        """graphics: DOOR.SYS line 20 (GR ANSI, NG PC characters, 7E plain); port COM0: makes the caller
        local; stderr_path sends the door's standard error to a file instead of the caller's terminal;
        preexec runs in the door's process before the program starts (another user, another stderr);
        env changes the door's environment (a value None removes the variable)."""
        node = Node(self, n, name, minutes, console, extra_ctl, args, graphics, port, stderr_path, preexec, env)
        self.nodes.append(node)
        return node

    def close(self):
        for node in self.nodes:
            node.kill()
        shutil.rmtree(self.root, ignore_errors=True)


class Waiting:
    """Waiting on a node's screen while every node of the pub reads its
    terminal (a door that cannot write cannot read either). A node has pub,
    n, term and pump()."""

    def wait_for(self, pred, timeout=20.0, what="condition"):
        end = time.time() + timeout
        while time.time() < end:
            self.pump()
            for other in self.pub.nodes:
                if other is not self:
                    other.pump(0)
            if pred():
                return
        raise AssertionError(self.timed_out(what))

    def timed_out(self, what):
        return "node %d: timed out waiting for %s; screen:\n%s" % (self.n, what, self.term.text())

    def wait_text(self, text, timeout=20.0):
        self.wait_for(lambda: text in self.term.text(), timeout, repr(text))

    def settle(self, seconds=0.5):
        end = time.time() + seconds
        while time.time() < end:
            for node in self.pub.nodes:
                node.pump(0.02)


class Node(Waiting):
    def __init__(self, pub, n, name, minutes, console, extra_ctl, args, graphics="GR", port="COM1:", stderr_path=None,
                 preexec=None, env_changes=None):
        self.pub = pub
        self.n = n
        self.dir = os.path.join(pub.root, "node%d" % n)
        os.makedirs(self.dir, exist_ok=True)
        ctl = "BBSTYPE DOORSYS\r\nSTATUS ON\r\n" + extra_ctl
        self.console = None
        if console:
            self.console_master, slave = os.openpty()
            self.console_slave = slave
            ctl += "CONSOLE %s\r\n" % os.ttyname(slave)
            self.console = Terminal(25, "utf-8")
        with open(os.path.join(self.dir, "VELDON.CTL"), "w") as f:
            f.write(ctl)
        door_sys = [""] * 52
        door_sys[0] = port
        door_sys[1] = "38400"
        door_sys[3] = str(n)
        door_sys[9] = name
        door_sys[17] = str(minutes * 60)
        door_sys[18] = str(minutes)
        door_sys[19] = graphics
        with open(os.path.join(self.dir, "DOOR.SYS"), "w") as f:
            f.write("\r\n".join(door_sys) + "\r\n")
        env = dict(os.environ)
        env["VELDON"] = pub.data
        env["ASAN_OPTIONS"] = "detect_leaks=1:abort_on_error=1"
        env["UBSAN_OPTIONS"] = "print_stacktrace=1:halt_on_error=1"
        for key, value in (env_changes or {}).items():
            if value is None:
                env.pop(key, None)
            else:
                env[key] = value
        self.term = Terminal(24, "cp437")
        self.reaped = False
        program = os.path.join(pub.bindir, pub.program)
        if stderr_path is None:
            self.child = pexpect.spawn(program, list(args), cwd=self.dir, env=env, dimensions=(24, 80), echo=False,
                                       preexec_fn=preexec)
        else:
            self.child = pexpect.spawn("/bin/sh", ["-c", 'exec "$0" "$@" 2>"%s"' % stderr_path, program] + list(args),
                                       cwd=self.dir, env=env, dimensions=(24, 80), echo=False, preexec_fn=preexec)
        self.child.delaybeforesend = None  # pexpect waits 50 ms before each send otherwise

    def pump(self, timeout=0.05):
        if self.child.closed or self.reaped:
            return
        try:
            data = self.child.read_nonblocking(65536, timeout=timeout)
            self.term.feed(data)
        except pexpect.TIMEOUT:
            pass
        except (pexpect.EOF, ValueError, OSError):
            pass
        if self.console is not None and self.console_master is not None:
            import select
            while select.select([self.console_master], [], [], 0)[0]:
                try:
                    self.console.feed(os.read(self.console_master, 65536))
                except OSError:
                    break

    def send(self, keys):
        if isinstance(keys, str):
            keys = keys.encode("cp437")
        self.child.send(keys)

    def wait_exit(self, timeout=20.0):
        end = time.time() + timeout
        while self.child.isalive() and time.time() < end:
            self.pump(0.1)
        if self.child.isalive():
            raise AssertionError("node %d did not end" % self.n)
        self.child.close()
        return self.child.exitstatus if self.child.exitstatus is not None else -self.child.signalstatus

    def hang_up(self, timeout=20.0):
        """Closes the caller's pseudo-terminal under the door; returns its wait status."""
        pid = self.child.pid
        self.reaped = True
        self.child.ptyproc.fileobj.close()
        end = time.time() + timeout
        while time.time() < end:
            done, status = os.waitpid(pid, os.WNOHANG)
            if done:
                return status
            for node in self.pub.nodes:
                if node is not self:
                    node.pump(0.05)
        raise AssertionError("node %d did not end after the hang-up" % self.n)

    def kill(self):
        if self.reaped:
            return
        if self.child.isalive():
            self.child.kill(signal.SIGKILL)
        try:
            self.child.close(force=True)
        except Exception:
            pass
        # Each descriptor is closed once: the tests run in threads, and a
        # second close could hit a descriptor another test has opened since.
        if self.console is not None:
            for fd in (self.console_master, self.console_slave):
                if fd is None:
                    continue
                try:
                    os.close(fd)
                except OSError:
                    pass
            self.console_master = self.console_slave = None
