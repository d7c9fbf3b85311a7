"""The sysop's guide played as written: the programs and the sample pub
installed into a temporary prefix, the pub set up from the installed files
with the guide's sed line, the guide's socat recipes offering the door to
Debian's telnet client (one call with the sysop's console, and call after
call, one node each), and its serial line on a socat pseudo-terminal pair
called with picocom."""

import fcntl
import os
import re
import shutil
import signal
import subprocess
import time

import pexpect

from common import Pub, Terminal, carrier_lost, enter_pub, leave, test, window_row
from test_links import LinkNode, record_line

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
GUIDE = os.path.join(ROOT, "docs", "sysop-guide.md")


def section_blocks(title):
    """The fenced blocks of one section of the guide, its subsections included."""
    with open(GUIDE) as f:
        text = f.read()
    section = text.split("## " + title, 1)[1].split("\n## ", 1)[0]
    return re.findall(r"^```\n(.*?)^```$", section, re.S | re.M)


def socat_section():
    """The socat section: control file, drop file and command of one call;
    then the node directories, the call script and the command for call
    after call."""
    return section_blocks("Offering the door on a port with socat")


def setup_sed_expression():
    """The sed expression of the guide's set-up that writes line 1 of VELDON.CFG."""
    with open(GUIDE) as f:
        text = f.read()
    section = text.split("## Setting up the pub, once", 1)[1].split("\n## ", 1)[0]
    line = next(l for l in section.splitlines() if "sed -i" in l and "VELDON.CFG" in l)
    return re.search(r"sed -i '([^']*)'", line).group(1)


def installed_pub(pub, bindir):
    """The programs installed into a prefix of their own and the pub set up
    from the installed sample, as the guide says; returns the prefix."""
    prefix = os.path.join(pub.root, "usr")
    subprocess.run(["cmake", "--install", bindir, "--prefix", prefix], check=True, capture_output=True)
    data = pub.data
    for name in os.listdir(os.path.join(prefix, "share", "veldon")):
        shutil.copy(os.path.join(prefix, "share", "veldon", name), data)
    expression = setup_sed_expression().replace("/var/lib/veldon/", data)
    subprocess.run(["sed", "-i", expression, os.path.join(data, "VELDON.CFG")], check=True)
    with open(os.path.join(data, "VELDON.CFG"), "rb") as f:
        cfg = f.read()
    # Line 1 is the data directory and keeps its CR; the other lines are as shipped.
    assert cfg.startswith(data.encode() + b"\r\n"), cfg[:80]
    with open(os.path.join(prefix, "share", "veldon", "VELDON.CFG"), "rb") as f:
        assert cfg.split(b"\r\n", 1)[1] == f.read().split(b"\r\n", 1)[1]
    os.remove(os.path.join(data, "VELDONDB.ASE"))
    subprocess.run([os.path.join(prefix, "bin", "veldon-db"), "create", data], check=True, capture_output=True)
    return prefix


def for_test(text, pub, prefix, port=None):
    """A block of the guide with the test's paths and port in place of the guide's."""
    text = text.replace("/var/lib/veldon/", pub.data).replace("/usr/bin/veldon", os.path.join(prefix, "bin", "veldon"))
    text = text.replace("/bbs/", pub.root + "/")
    if port is not None:
        text = text.replace("2323", str(port))
    return text


def listening(port):
    """True once something listens on 127.0.0.1:port (without taking its one call)."""
    want = ":%04X" % port
    with open("/proc/net/tcp") as f:
        for line in f.readlines()[1:]:
            fields = line.split()
            if fields[1].endswith(want) and fields[3] == "0A":
                return True
    return False


def free_port():
    import socket
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def telnet_caller(pub, n, port, encoding="utf-8"):
    """Debian's telnet client calling the port, as the caller's terminal."""
    node = LinkNode(pub, n, encoding)
    client = pexpect.spawn("telnet", ["-8", "127.0.0.1", str(port)], dimensions=(24, 80), echo=False,
                           env={"TERM": "ansi", "PATH": os.environ["PATH"]})
    client.delaybeforesend = None
    node.caller_fd = client.child_fd
    node.closers.append(lambda: client.close(force=True))
    return node


def wait_listening(port, proc, what):
    end = time.time() + 20
    while not listening(port):
        assert time.time() < end and proc.poll() is None, what + " does not listen"
        time.sleep(0.05)


@test(programs=["veldon"])
def socat_recipe_of_the_sysop_guide(bindir, program):
    pub = Pub(bindir, program)
    try:
        prefix = installed_pub(pub, bindir)
        ctl, drop, command = socat_section()[:3]
        assert "CHARSET UTF8" in ctl and "CONSOLE /dev/pts/5" in ctl, ctl
        ann = LinkNode(pub, 1)
        # The sysop's second terminal, the one `tty` named.
        console_master, console_slave = os.openpty()
        ann.closers += [lambda: os.close(console_master), lambda: os.close(console_slave)]
        ann.write("VELDON.CTL", ctl.replace("/dev/pts/5", os.ttyname(console_slave)))
        ann.write("DOOR32.SYS", drop)
        port = free_port()
        command = for_test(command.strip(), pub, prefix, port)
        assert command.startswith("VELDON=") and " socat " in command, command
        ann.stderr_path = os.path.join(ann.dir, "stderr.txt")
        with open(ann.stderr_path, "wb") as err:
            ann.door = subprocess.Popen(["/bin/sh", "-c", "exec env " + command], cwd=ann.dir,
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=err,
                                        start_new_session=True)
        wait_listening(port, ann.door, "socat: " + ann.stderr())
        client = telnet_caller(pub, 1, port)
        ann.term, ann.encoding = client.term, "utf-8"
        ann.caller_fd = client.caller_fd
        ann.closers += client.closers
        pub.nodes.remove(client)
        enter_pub(ann, "TEST CALLER")
        bob = pub.node(2, "Bob Jones")
        enter_pub(bob, "BOB JONES")
        ann.send("hi \u00e9t\u00e9")
        bob.wait_for(lambda: record_line(pub, 1) == "hi \u00e9t\u00e9".encode("cp437"), what="the telnet caller's keys")
        bob.wait_for(lambda: any(r.startswith("hi") for r in bob.term.rows()[11:]), what="hi on Bob's screen")
        # Backspace as the telnet client sends it, DEL, takes back a character.
        ann.send(b"xy\x7f")
        bob.wait_for(lambda: record_line(pub, 1) == "hi \u00e9t\u00e9x".encode("cp437"), what="DEL taking back the y")
        # The console terminal shows the local screen with its status line.
        console = Terminal(25, "utf-8")
        end = time.time() + 10
        while time.time() < end and "Node 1" not in console.row(25):
            for node in pub.nodes:
                node.pump(0.02)
            import select
            while select.select([console_master], [], [], 0.05)[0]:
                console.feed(os.read(console_master, 65536))
        assert "VeLDoN Pub Chat - Node 1" in console.row(25) and "TEST CALLER" in console.row(25), console.row(25)
        assert console.rows()[:24] == ann.term.rows(), "console:\n%s\ncaller:\n%s" % (console.text(), ann.term.text())
        # socat became the door: closing the client ends it, record inactive.
        carrier_lost(pub, ann)
        leave(bob)
    finally:
        pub.close()


@test(programs=["veldon"])
def call_after_call_of_the_sysop_guide(bindir, program):
    pub = Pub(bindir, program)
    try:
        prefix = installed_pub(pub, bindir)
        ctl, drop, _, make_nodes, script, command = socat_section()[:6]
        assert "fork" in command and "flock" in script, (command, script)
        node1 = os.path.join(pub.root, "node1")
        os.makedirs(node1)
        with open(os.path.join(node1, "VELDON.CTL"), "w") as f:
            f.write(ctl)
        with open(os.path.join(node1, "DOOR32.SYS"), "w", newline="") as f:
            f.write(drop)
        subprocess.run(["/bin/sh", "-c", for_test(make_nodes, pub, prefix)], check=True)
        for n in range(1, 10):
            with open(os.path.join(pub.root, "node%d" % n, "VELDON.CTL")) as f:
                assert "CONSOLE" not in f.read(), n
        call = os.path.join(pub.root, "call.sh")
        with open(call, "w") as f:
            f.write(for_test(script, pub, prefix))
        os.chmod(call, 0o755)
        port = free_port()
        with open(os.path.join(pub.root, "socat.txt"), "wb") as err:
            socat = subprocess.Popen(["/bin/sh", "-c", "exec " + for_test(command.strip(), pub, prefix, port)],
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=err,
                                     start_new_session=True)
        pub.nodes.append(type("Stop", (), {"kill": lambda self: os.killpg(socat.pid, 9), "pump": lambda self, t=0: None})())
        wait_listening(port, socat, "socat")
        # Two calls at once get nodes 1 and 2, and meet in the pub.
        first = telnet_caller(pub, 1, port)
        enter_pub(first, "TEST CALLER")
        second = telnet_caller(pub, 2, port)
        enter_pub(second, "TEST CALLER")
        first.wait_for(lambda: "( TEST CALLER )" in first.term.row(window_row(1, 2)), what="the second caller's window")
        assert first.term.row(1).rstrip().endswith("1\u2500"), first.term.row(1)
        assert second.term.row(1).rstrip().endswith("2\u2500"), second.term.row(1)
        assert pub.record(1)["active"] == 1 and pub.record(2)["active"] == 1
        # The first hangs up; node 1 is free for the next call.
        first.hang_up()
        second.wait_for(lambda: pub.record(1)["active"] == 0, what="node 1 left")
        second.wait_for(lambda: "( TEST CALLER )" not in second.term.row(window_row(1, 2)), what="node 1's window gone")
        # Its door holds the node until it has ended, pause and all.
        lock = os.path.join(pub.root, "node1", "call.lock")
        end = time.time() + 20
        while time.time() < end:
            with open(lock, "w") as f:
                try:
                    fcntl.flock(f, fcntl.LOCK_EX | fcntl.LOCK_NB)
                    break
                except OSError:
                    pass
            second.pump(0.1)
        third = telnet_caller(pub, 1, port)
        enter_pub(third, "TEST CALLER")
        assert third.term.row(1).rstrip().endswith("1\u2500"), third.term.row(1)
        for node in (second, third):
            node.send("\x11")
        end = time.time() + 20
        while (pub.record(1)["active"] or pub.record(2)["active"]) and time.time() < end:
            for node in pub.nodes:
                node.pump(0.05)
        assert pub.record(1)["active"] == 0 and pub.record(2)["active"] == 0
    finally:
        pub.close()


@test(programs=["veldon"])
def call_script_hands_out_only_the_boards_nodes(bindir, program):
    """The guide's NODES line for a board whose relay claims 1-4: four calls
    take nodes 1 to 4, and the fifth is told every node is busy instead of
    being given node 5."""
    pub = Pub(bindir, program)
    try:
        prefix = installed_pub(pub, bindir)
        ctl, drop, _, make_nodes, script, command, only = socat_section()[:7]
        assert only.startswith("sed -i 's/^NODES=") and "/bbs/call.sh" in only, only
        node1 = os.path.join(pub.root, "node1")
        os.makedirs(node1)
        with open(os.path.join(node1, "VELDON.CTL"), "w") as f:
            f.write(ctl)
        with open(os.path.join(node1, "DOOR32.SYS"), "w", newline="") as f:
            f.write(drop)
        subprocess.run(["/bin/sh", "-c", for_test(make_nodes, pub, prefix)], check=True)
        call = os.path.join(pub.root, "call.sh")
        with open(call, "w") as f:
            f.write(for_test(script, pub, prefix))
        os.chmod(call, 0o755)
        subprocess.run(["/bin/sh", "-c", for_test(only, pub, prefix)], check=True)
        port = free_port()
        with open(os.path.join(pub.root, "socat.txt"), "wb") as err:
            socat = subprocess.Popen(["/bin/sh", "-c", "exec " + for_test(command.strip(), pub, prefix, port)],
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=err,
                                     start_new_session=True)
        pub.nodes.append(type("Stop", (), {"kill": lambda self: os.killpg(socat.pid, 9), "pump": lambda self, t=0: None})())
        wait_listening(port, socat, "socat")
        callers = []
        for n in range(1, 5):
            caller = telnet_caller(pub, n, port)
            enter_pub(caller, "TEST CALLER")
            assert caller.term.row(1).rstrip().endswith("%d\u2500" % n), caller.term.row(1)
            callers.append(caller)
        fifth = telnet_caller(pub, 5, port)
        fifth.wait_for(lambda: "Every node of the pub is busy, call again later." in fifth.term.text(),
                       what="the busy line")
        assert pub.record(5)["active"] == 0 and not os.path.exists(os.path.join(pub.root, "node5", "call.lock"))
        for caller in callers:
            caller.send("\x11")
        end = time.time() + 20
        while any(pub.record(n)["active"] for n in range(1, 5)) and time.time() < end:
            for node in pub.nodes:
                node.pump(0.05)
        assert not any(pub.record(n)["active"] for n in range(1, 5))
    finally:
        pub.close()


@test(programs=["veldon"])
def serial_line_of_the_sysop_guide(bindir, program):
    pub = Pub(bindir, program)
    try:
        prefix = installed_pub(pub, bindir)
        pair, ctl, drop, caller, command = section_blocks("A serial line, tried on a pair of pseudo-terminals")
        assert caller.startswith("picocom "), caller
        line = os.path.join(pub.root, "veldon-line")
        far = os.path.join(pub.root, "veldon-caller")
        pair = pair.strip().rstrip("&").replace("/tmp/veldon-line", line).replace("/tmp/veldon-caller", far)
        socat = subprocess.Popen(["/bin/sh", "-c", "exec " + pair], stdin=subprocess.DEVNULL,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        end = time.time() + 10
        while not (os.path.exists(line) and os.path.exists(far)):
            assert time.time() < end and socat.poll() is None, "socat made no pseudo-terminal pair"
            time.sleep(0.05)
        ann = LinkNode(pub, 1, "utf-8")
        ann.closers.append(lambda: socat.poll() is None and os.killpg(socat.pid, 9))
        ann.write("VELDON.CTL", ctl)
        ann.write("DOOR32.SYS", drop)
        args = caller.split()
        client = pexpect.spawn(args[0], [a.replace("/tmp/veldon-caller", far) for a in args[1:]],
                               dimensions=(24, 80), echo=False, env={"TERM": "xterm", "PATH": os.environ["PATH"]})
        client.delaybeforesend = None
        ann.caller_fd = client.child_fd
        ann.closers.append(lambda: client.close(force=True))
        # The call is on the line before the door starts, as the guide says.
        end = time.time() + 10
        while "Terminal ready" not in ann.term.text():
            assert time.time() < end, "picocom is not ready:\n" + ann.term.text()
            ann.pump(0.1)
        command = for_test(command.strip(), pub, prefix).replace("/tmp/veldon-line", line)
        ann.stderr_path = os.path.join(ann.dir, "stderr.txt")
        with open(ann.stderr_path, "wb") as err:
            ann.door = subprocess.Popen(["/bin/sh", "-c", "exec env " + command], cwd=ann.dir,
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=err,
                                        start_new_session=True)
        enter_pub(ann, "TEST CALLER")
        bob = pub.node(2, "Bob Jones")
        enter_pub(bob, "BOB JONES")
        ann.send("over the line")
        bob.wait_for(lambda: record_line(pub, 1) == b"over the line", what="the serial caller's keys")
        bob.send("hi\r")
        ann.wait_for(lambda: any(r.startswith("hi") for r in ann.term.rows()[11:]), what="Bob's line")
        # Ctrl-A Ctrl-X leaves picocom; the door waits on, as for a caller
        # whose program ended without hanging up.
        ann.send("\x01\x18")
        end = time.time() + 5
        while client.isalive() and time.time() < end:
            ann.pump(0.1)
        assert not client.isalive(), "picocom still runs"
        bob.settle(1)
        assert ann.door.poll() is None and pub.record(1)["active"] == 1
        # socat stopped is the cable pulled out: the caller hung up.
        os.killpg(socat.pid, signal.SIGTERM)
        assert ann.wait_exit() == 0, ann.stderr()
        assert pub.record(1)["active"] == 0
        leave(bob)
    finally:
        pub.close()
