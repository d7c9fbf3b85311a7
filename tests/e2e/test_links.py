"""Callers on the links of today's BBS software: a telnet client on a socket
handed over in DOOR32.SYS, a connect-back socket given with /S, a serial
line (a pseudo-terminal pair) in DOOR32.SYS, and UTF-8 callers."""

import os
import select
import socket
import struct
import subprocess
import termios
import time

import pexpect

from common import Pub, Terminal, carrier_lost, enter_pub, leave, test, window_row  # noqa: F401
from harness import Waiting


def door32(comm, handle, name, node, minutes=60, emulation=1):
    lines = [str(comm), str(handle), "38400", "Test BBS 1.0", "1", name, "", "20", str(minutes),
             str(emulation), str(node)]
    return "\r\n".join(lines) + "\r\n"


def door_sys(name, node, minutes=60):
    lines = [""] * 52
    lines[0], lines[1], lines[3], lines[9] = "COM1:", "38400", str(node), name
    lines[18], lines[19] = str(minutes), "GR"
    return "\r\n".join(lines) + "\r\n"


class LinkNode(Waiting):
    """A node whose caller is not on the door's standard I/O. The door runs
    with its output on /dev/null; the caller's terminal reads caller_fd (the
    telnet client's pseudo-terminal, a socket or a pty master)."""

    def __init__(self, pub, n, encoding="cp437"):
        self.pub = pub
        self.n = n
        self.dir = os.path.join(pub.root, "node%d" % n)
        os.makedirs(self.dir, exist_ok=True)
        self.term = Terminal(24, encoding)
        self.encoding = encoding
        self.door = None
        self.caller_fd = None
        self.closers = []
        self.console = None
        self.filter = None  # what the caller's terminal program takes out of the stream
        pub.nodes.append(self)

    def write(self, name, text):
        with open(os.path.join(self.dir, name), "w", newline="") as f:
            f.write(text)

    def start(self, args=(), pass_fds=(), wrapper=()):
        """wrapper: a command line the door runs under (it execs the door)."""
        env = dict(os.environ)
        env["VELDON"] = self.pub.data
        env["ASAN_OPTIONS"] = "detect_leaks=1:abort_on_error=1"
        env["UBSAN_OPTIONS"] = "print_stacktrace=1:halt_on_error=1"
        self.stderr_path = os.path.join(self.dir, "stderr.txt")
        with open(self.stderr_path, "wb") as err:
            self.door = subprocess.Popen(list(wrapper) + [os.path.join(self.pub.bindir, self.pub.program)] + list(args),
                                         cwd=self.dir, env=env, stdin=subprocess.DEVNULL,
                                         stdout=subprocess.DEVNULL, stderr=err, pass_fds=pass_fds,
                                         start_new_session=True)

    def stderr(self):
        with open(self.stderr_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def pump(self, timeout=0.05):
        if self.caller_fd is None:
            time.sleep(timeout)
            return
        while select.select([self.caller_fd], [], [], timeout)[0]:
            try:
                data = os.read(self.caller_fd, 65536)
            except OSError:
                data = b""
            if not data:
                self.caller_fd = None
                return
            self.term.feed(self.filter(data) if self.filter else data)
            timeout = 0

    def send(self, keys):
        if isinstance(keys, str):
            keys = keys.encode(self.encoding)
        os.write(self.caller_fd, keys)

    def wait_exit(self, timeout=20.0):
        end = time.time() + timeout
        while self.door.poll() is None and time.time() < end:
            for node in self.pub.nodes:
                node.pump(0.05)
        if self.door.poll() is None:
            raise AssertionError("node %d did not end; screen:\n%s" % (self.n, self.term.text()))
        return self.door.returncode

    def hang_up(self):
        """The caller's side goes away."""
        self.caller_fd = None
        for close in self.closers:
            close()
        self.closers = []

    def kill(self):
        if self.door is not None and self.door.poll() is None:
            self.door.kill()
            self.door.wait()
        for close in self.closers:
            try:
                close()
            except Exception:
                pass
        self.closers = []


def listener():
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.bind(("127.0.0.1", 0))
    s.listen(1)
    return s


def telnet_node(pub, n, name, encoding="cp437", extra_ctl=""):
    """Debian's telnet client on a pseudo-terminal calls in; the door gets
    the accepted socket as DOOR32.SYS comm type 2."""
    node = LinkNode(pub, n, encoding)
    lsock = listener()
    client = pexpect.spawn("telnet", ["-8", "127.0.0.1", str(lsock.getsockname()[1])],
                           dimensions=(24, 80), echo=False, env={"TERM": "ansi", "PATH": os.environ["PATH"]})
    client.delaybeforesend = None
    conn, _ = lsock.accept()
    lsock.close()
    node.client = client
    node.caller_fd = client.child_fd
    node.closers.append(lambda: client.close(force=True))
    node.write("VELDON.CTL", "BBSTYPE DOOR32\r\nSTATUS ON\r\n" + extra_ctl)
    node.write("DOOR32.SYS", door32(2, conn.fileno(), name, n))
    node.start(pass_fds=(conn.fileno(),))
    conn.close()
    return node


def record_line(pub, n):
    """The own current line of node n as bytes."""
    r = pub.record(n)
    return r["lines"][r["current_line"] - 1].encode("cp437")


def type_key_by_key(caller, other, text, pub):
    """Each key shows on the other node's screen before the next is typed."""
    typed = ""
    for ch in text:
        caller.send(ch)
        typed += ch
        other.wait_for(lambda t=typed: any(row.startswith(t) for row in other.term.rows()[11:]),
                       what="%r on the other node" % typed)


@test
def telnet_caller_on_a_door32_socket(bindir, program):
    pub = Pub(bindir, program)
    try:
        ann = telnet_node(pub, 1, "Ann Smith")
        enter_pub(ann, "ANN SMITH")
        bob = pub.node(2, "Bob Jones")
        enter_pub(bob, "BOB JONES")
        bob.wait_for(lambda: "( ANN SMITH )" in bob.term.row(window_row(1, 2)), what="Ann's window")
        # Character mode: every key reaches the other node by itself.
        type_key_by_key(ann, bob, "hello", pub)
        assert record_line(pub, 1) == b"hello"
        # Byte 255 goes over telnet as IAC IAC and arrives as itself.
        ann.send(b"\xff")
        bob.wait_for(lambda: record_line(pub, 1) == b"hello\xff", what="byte 255 in Ann's record")
        ann.send(b"\r")
        bob.send("hi ann\r")
        ann.wait_for(lambda: any(r.startswith("hi ann") for r in ann.term.rows()[11:]), what="Bob's line on Ann's screen")
        # The caller closes the client: carrier lost, record left inactive.
        carrier_lost(pub, ann)
        bob.wait_for(lambda: "ANN SMITH" not in bob.term.text(), what="Ann gone from Bob's screen")
        leave(bob)
    finally:
        pub.close()


@test(programs=["veldon"])
def telnet_caller_in_utf8(bindir, program):
    pub = Pub(bindir, program)
    try:
        ann = telnet_node(pub, 1, "Ann Smith", encoding="utf-8", extra_ctl="CHARSET UTF8\r\n")
        ann.wait_text("p   r   e   s   s")
        # Every picture character of the title arrives as its UTF-8 form.
        with open(os.path.join(pub.data, "VTITLE.ANS"), "rb") as f:
            pictures = {bytes([b]).decode("cp437") for b in f.read() if b >= 128}
        assert pictures, "the title has no CP437 picture characters"
        text = ann.term.text()
        assert "\ufffd" not in text
        missing = [c for c in pictures if c not in text]
        assert not missing, "not on the UTF-8 screen: %r\n%s" % (missing, text)
        # The title's frame: box lines, T pieces and middle dots in their UTF-8 forms.
        rows = ann.term.rows()
        assert " " * 11 + "\u250c" + "\u2500" * 56 + "\u2510" in rows, text
        assert " " * 11 + "\u2514" + "\u2500" * 56 + "\u2518" in rows, text
        middle = [r for r in rows if r.startswith(" " + "\u2500" * 10 + "\u2524")]
        assert middle and middle[0].endswith("\u251c" + "\u2500" * 10), text
        assert middle[0][12:39] == "  P \u00b7 U \u00b7 B \u00b7 C \u00b7 H \u00b7 A \u00b7 T", middle[0]
        enter_pub(ann, "ANN SMITH")
        assert "( ANN SMITH )\u2500" in ann.term.row(1), ann.term.row(1)  # the bar's line
        # A UTF-8 letter comes in as its CP437 byte.
        ann.send("\u00e9t\u00e9")
        ann.wait_for(lambda: record_line(pub, 1) == b"\x82t\x82", what="CP437 letters in the record")
        # The record may be written before the echo has crossed the telnet link.
        ann.wait_for(lambda: ann.term.row(2).startswith("\u00e9t\u00e9"), what="the echo in UTF-8")
        ann.send("\x11")
        assert ann.wait_exit() == 0
        assert pub.record(1)["active"] == 0
    finally:
        pub.close()


IAC, DONT, DO, WONT, WILL, SB, SE = 255, 254, 253, 252, 251, 250, 240


class TelnetStrip:
    """The telnet side of a terminal program, for a test client on a bare
    socket: takes commands out of the stream and keeps what it saw."""

    def __init__(self):
        self.state = "data"
        self.commands = []  # (command, option) of every negotiation

    def __call__(self, data):
        out = bytearray()
        for b in data:
            if self.state == "data":
                if b == IAC:
                    self.state = "iac"
                else:
                    out.append(b)
            elif self.state == "iac":
                if b == IAC:
                    out.append(b)
                    self.state = "data"
                elif b in (WILL, WONT, DO, DONT):
                    self.command, self.state = b, "option"
                elif b == SB:
                    self.state = "sb"
                else:
                    self.state = "data"
            elif self.state == "option":
                self.commands.append((self.command, b))
                self.state = "data"
            elif self.state == "sb":
                self.state = "sb-iac" if b == IAC else "sb"
            else:
                self.state = "data" if b == SE else "sb"
        return bytes(out)


def socket_node(pub, n, name, wrapper=()):
    """A caller program of our own on a bare TCP socket: the door gets the
    accepted socket as DOOR32.SYS comm type 2."""
    node = LinkNode(pub, n)
    lsock = listener()
    client = socket.create_connection(lsock.getsockname())
    conn, _ = lsock.accept()
    lsock.close()
    node.client = client
    node.caller_fd = client.fileno()
    node.closers.append(client.close)
    node.filter = TelnetStrip()
    node.write("VELDON.CTL", "BBSTYPE DOOR32\r\nSTATUS ON\r\n")
    node.write("DOOR32.SYS", door32(2, conn.fileno(), name, n))
    node.start(pass_fds=(conn.fileno(),), wrapper=wrapper)
    conn.close()
    return node


@test(programs=["veldon"])
def telnet_link_takes_any_bytes(bindir, program):
    pub = Pub(bindir, program)
    try:
        ann = socket_node(pub, 1, "Ann Smith")
        seen = ann.filter.commands
        ann.wait_for(lambda: seen[:2] == [(WILL, 1), (WILL, 3)], what="IAC WILL ECHO, IAC WILL SGA first")
        # Requests for anything else are refused.
        ann.send(bytes([IAC, DO, 24, IAC, WILL, 31, IAC, DO, 0]))
        ann.wait_for(lambda: {(WONT, 24), (DONT, 31), (WONT, 0)} <= set(seen), what="refusals")
        enter_pub(ann, "ANN SMITH")
        megabytes = 3 * 1024 * 1024
        cases = [
            ("commands, NUL bytes and a broken command between keys",
             b"o" + bytes([IAC, 241]) + b"\0k" + bytes([IAC, 5]) + b"!", b"ok!"),
            ("CR NUL is one Enter", b"one\r\0", b""),
            ("CR LF is one Enter", b"two\r\n", b""),
            ("a subnegotiation that never ends, megabytes long, then keys",
             bytes([IAC, SB, 24]) + b"\0" * megabytes + b"keys", b"keys"),
            ("an unfinished subnegotiation swallows only a bounded run",
             bytes([IAC, SB, 31, 0, 80]) + b"\0" * 4096 + b"more", b"keysmore"),
        ]
        for what, data, line in cases:
            ann.client.sendall(data)
            ann.wait_for(lambda: record_line(pub, 1) == line, what=what)
        # Each Enter committed its line, and nothing after the CR was a key.
        r = pub.record(1)
        assert r["current_line"] == 3 and r["lines"][:2] == ["ok!one", "two"], r
        # Megabytes of keys in one burst, then the connection is reset under
        # the door: carrier lost, record inactive, no hang.
        ann.client.setblocking(False)
        burst = b"x" * megabytes
        try:
            ann.client.send(burst)
        except BlockingIOError:
            pass
        ann.client.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        carrier_lost(pub, ann)
        assert "ERROR" not in ann.stderr(), ann.stderr()
    finally:
        pub.close()


@test(programs=["veldon", "veldon-ra"])
def connect_back_caller(bindir, program):
    pub = Pub(bindir, program)
    try:
        lsock = listener()
        lsock.settimeout(20)
        ann = LinkNode(pub, 1)
        ann.write("VELDON.CTL", "BBSTYPE DOORSYS\r\nSTATUS ON\r\n")
        ann.write("DOOR.SYS", door_sys("Ann Smith", 1))
        ann.start(args=["/Slocalhost:%d" % lsock.getsockname()[1]])
        conn, _ = lsock.accept()
        lsock.close()
        ann.caller_fd = conn.fileno()
        ann.closers.append(conn.close)
        enter_pub(ann, "ANN SMITH")
        bob = pub.node(2, "Bob Jones")
        enter_pub(bob, "BOB JONES")
        # Raw bytes: byte 255 is just a byte here.
        type_key_by_key(ann, bob, "hey", pub)
        ann.send(b"\xff")
        bob.wait_for(lambda: record_line(pub, 1) == b"hey\xff", what="byte 255 in Ann's record")
        bob.send("hi\r")
        ann.wait_for(lambda: any(r.startswith("hi") for r in ann.term.rows()[11:]), what="Bob's line")
        carrier_lost(pub, ann)
        leave(bob)
    finally:
        pub.close()


@test(programs=["veldon", "veldon-pcb"])
def serial_caller_on_a_pty_pair(bindir, program):
    pub = Pub(bindir, program)
    try:
        master, slave = os.openpty()
        ann = LinkNode(pub, 1)
        ann.write("VELDON.CTL", "BBSTYPE DOOR32\r\nSTATUS ON\r\n")
        ann.write("DOOR32.SYS", door32(1, slave, "Ann Smith", 1))
        ann.start(pass_fds=(slave,))
        os.close(slave)
        ann.caller_fd = master
        ann.closers.append(lambda: os.close(master))
        enter_pub(ann, "ANN SMITH")
        bob = pub.node(2, "Bob Jones")
        enter_pub(bob, "BOB JONES")
        type_key_by_key(ann, bob, "ring", pub)
        bob.send("hi\r")
        ann.wait_for(lambda: any(r.startswith("hi") for r in ann.term.rows()[11:]), what="Bob's line")
        # The far side closes: carrier lost.
        carrier_lost(pub, ann)
        leave(bob)
    finally:
        pub.close()


@test(programs=["veldon"])
def serial_line_modes_set_and_restored(bindir, program):
    pub = Pub(bindir, program)
    try:
        master, slave = os.openpty()
        before = termios.tcgetattr(slave)
        ann = LinkNode(pub, 1)
        ann.write("VELDON.CTL", "BBSTYPE DOOR32\r\nSTATUS ON\r\n")
        ann.write("DOOR32.SYS", door32(1, slave, "Ann Smith", 1))  # 38400 bps
        ann.start(pass_fds=(slave,))
        ann.caller_fd = master
        ann.closers.append(lambda: os.close(master))
        ann.closers.append(lambda: os.close(slave))
        enter_pub(ann, "ANN SMITH")
        iflag, oflag, cflag, lflag, ispeed, ospeed, cc = termios.tcgetattr(slave)
        assert cflag & termios.CSIZE == termios.CS8 and not cflag & (termios.PARENB | termios.CSTOPB), cflag
        assert cflag & termios.CRTSCTS and cflag & termios.CREAD and not cflag & termios.CLOCAL, cflag
        assert ispeed == ospeed == termios.B38400, (ispeed, ospeed)
        assert not lflag & (termios.ICANON | termios.ECHO | termios.ISIG), lflag
        assert not iflag & (termios.IXON | termios.ICRNL | termios.ISTRIP), iflag
        assert not oflag & termios.OPOST, oflag
        # Byte 255 and the rest of the high half are plain bytes on a serial line.
        ann.send(b"\xff\xe1")
        ann.wait_for(lambda: record_line(pub, 1) == b"\xff\xe1", what="8-bit bytes in the record")
        ann.send("\x11")
        assert ann.wait_exit() == 0
        assert termios.tcgetattr(slave) == before
        assert pub.record(1)["active"] == 0
    finally:
        pub.close()


@test(programs=["veldon"])
def links_that_cannot_open_are_startup_errors(bindir, program):
    pub = Pub(bindir, program)
    try:
        lsock = listener()
        free_port = lsock.getsockname()[1]
        lsock.close()  # nothing listens there now
        with open(os.path.join(pub.root, "plain.txt"), "w") as f:
            f.write("x")
        plain = os.open(os.path.join(pub.root, "plain.txt"), os.O_RDONLY)
        a, b = socket.socketpair()
        listening = listener()
        udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        udp.bind(("127.0.0.1", 0))
        loose = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        cases = [
            ("closed handle", door32(2, 77, "Ann", 1), (), (),
             "ERROR: DOOR32.SYS handle 77 is not open"),
            ("negative handle", door32(2, -1, "Ann", 1), (), (),
             "ERROR: DOOR32.SYS line 2: handle -1 is not an inherited handle"),
            ("a file for a socket", door32(2, plain, "Ann", 1), (plain,), (),
             "ERROR: DOOR32.SYS handle %d is not a socket (comm type 2 is a telnet socket)" % plain),
            ("a socket for a serial line", door32(1, a.fileno(), "Ann", 1), (a.fileno(),), (),
             "ERROR: DOOR32.SYS handle %d is not a serial line (comm type 1 is a tty)" % a.fileno()),
            ("missing handle", door32(2, "", "Ann", 1), (), (),
             "ERROR: DOOR32.SYS line 2 holds no handle"),
            ("too few lines", "2\r\n5\r\n38400\r\n", (), (),
             "ERROR: DOOR32.SYS has 3 lines, 11 expected"),
            ("no drop file", None, (), (), "ERROR: Cannot open DOOR32.SYS"),
            ("nothing listening", door32(0, 0, "Ann", 1), (), ("/S%d" % free_port,),
             "ERROR: Cannot connect to 127.0.0.1:%d: Connection refused" % free_port),
            # An outside text too long for the line is cut; the port and the reason stay.
            ("a host of 5000 characters", door32(0, 0, "Ann", 1), (), ("/S" + "h" * 5000 + ":2323",),
             "ERROR: Cannot connect to " + "h" * 19 + "...:2323: Name or service not known"),
            ("a connect-back address of 5000 characters", door32(0, 0, "Ann", 1), (), ("/S" + "x" * 5000,),
             "ERROR: Connect-back address /S" + "x" * 15 + "... is not <port> or <host>:<port>"),
            # The door's own descriptors (its wake-up pipe is opened first) are
            # not the BBS's handles.
            ("the door's own handle 3", door32(2, 3, "Ann", 1), (), (), "ERROR: DOOR32.SYS handle 3 is not open"),
            ("the door's own handle 4", door32(1, 4, "Ann", 1), (), (), "ERROR: DOOR32.SYS handle 4 is not open"),
            ("a listening socket", door32(2, listening.fileno(), "Ann", 1), (listening.fileno(),), (),
             "ERROR: DOOR32.SYS handle %d is a listening socket, not a caller's connection" % listening.fileno()),
            ("an unconnected UDP socket", door32(2, udp.fileno(), "Ann", 1), (udp.fileno(),), (),
             "ERROR: DOOR32.SYS handle %d is a datagram socket, not a caller's connection" % udp.fileno()),
            ("an unconnected stream socket", door32(2, loose.fileno(), "Ann", 1), (loose.fileno(),), (),
             "ERROR: DOOR32.SYS handle %d is a socket not connected to a caller" % loose.fileno()),
        ]
        for i, (what, text, fds, args, message) in enumerate(cases):
            node = LinkNode(pub, 1 + i % 9)
            node.write("VELDON.CTL", "BBSTYPE DOOR32\r\n")
            if text is not None:
                node.write("DOOR32.SYS", text)
            node.start(args=args, pass_fds=fds)
            code = node.wait_exit()
            assert code == 1, (what, code, node.stderr())
            assert message in node.stderr().splitlines(), (what, node.stderr())
            assert all(len(line) <= 79 for line in node.stderr().splitlines()), (what, node.stderr())
        for n in range(10):
            assert pub.record(n)["active"] == 0
        os.close(plain)
        a.close()
        b.close()
        for s in (listening, udp, loose):
            s.close()
    finally:
        pub.close()


@test(programs=["veldon"])
def a_console_is_a_terminal_and_never_the_callers_handle(bindir, program):
    """CONSOLE naming anything but a terminal is a start-up error that leaves
    the file alone; a DOOR32.SYS handle that the BBS did not pass is not the
    console the door opened itself, whose modes come back as they were."""
    pub = Pub(bindir, program)
    try:
        master, slave = os.openpty()
        console = os.ttyname(slave)
        before = termios.tcgetattr(slave)
        with open(pub.db_path(), "rb") as f:
            pub_bytes = f.read()
        caller, far_end = socket.socketpair()
        sock = caller.fileno()
        cases = [
            ("the pub database", "CONSOLE %s\r\n" % pub.db_path(), door32(2, sock, "Ann", 1),
             "ERROR: Console %s is not a terminal" % pub.db_path()),
            ("a device that is no terminal", "CONSOLE /dev/null\r\n", door32(2, sock, "Ann", 1),
             "ERROR: Console /dev/null is not a terminal"),
            ("a missing device", "CONSOLE /dev/veldon-no-such-tty\r\n", door32(2, sock, "Ann", 1),
             "ERROR: Console /dev/veldon-no-such-tty: No such file or directory"),
            # The console is the door's first descriptor after its wake-up pipe.
            ("the console's handle as a serial line", "CONSOLE %s\r\n" % console, door32(1, 5, "Ann", 1),
             "ERROR: DOOR32.SYS handle 5 is not open"),
        ]
        for i, (what, ctl, text, message) in enumerate(cases):
            node = LinkNode(pub, 1 + i)
            node.write("VELDON.CTL", "BBSTYPE DOOR32\r\n" + ctl)
            node.write("DOOR32.SYS", text)
            node.start(pass_fds=(sock,) if "handle 5" not in message else ())
            code = node.wait_exit()
            assert code == 1, (what, code, node.stderr())
            assert message in node.stderr().splitlines(), (what, node.stderr())
            assert termios.tcgetattr(slave) == before, what
            with open(pub.db_path(), "rb") as f:
                assert f.read() == pub_bytes, what
        os.close(master)
        os.close(slave)
        caller.close()
        far_end.close()
    finally:
        pub.close()
