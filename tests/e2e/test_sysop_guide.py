"""The sysop's guide played as written: the programs and the sample pub
installed into a temporary prefix, the pub set up from the installed files,
and the guide's socat recipe offering the door to Debian's telnet client."""

import os
import re
import shutil
import subprocess
import time

import pexpect

from common import Pub, carrier_lost, enter_pub, leave, test
from test_links import LinkNode, record_line

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
GUIDE = os.path.join(ROOT, "docs", "sysop-guide.md")


def socat_section():
    """The fenced blocks of the guide's socat section: control file, drop file, command."""
    with open(GUIDE) as f:
        text = f.read()
    section = text.split("## Offering the door on a port with socat", 1)[1].split("\n## ", 1)[0]
    return re.findall(r"^```\n(.*?)^```$", section, re.S | re.M)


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


@test(programs=["veldon"])
def socat_recipe_of_the_sysop_guide(bindir, program):
    pub = Pub(bindir, program)
    try:
        prefix = os.path.join(pub.root, "usr")
        subprocess.run(["cmake", "--install", bindir, "--prefix", prefix], check=True, capture_output=True)
        # The pub set up from the installed sample, as the guide says.
        data = pub.data
        for name in os.listdir(os.path.join(prefix, "share", "veldon")):
            shutil.copy(os.path.join(prefix, "share", "veldon", name), data)
        subprocess.run(["sed", "-i", "1s|.*|%s|" % data, os.path.join(data, "VELDON.CFG")], check=True)
        os.remove(os.path.join(data, "VELDONDB.ASE"))
        subprocess.run([os.path.join(prefix, "bin", "veldon-db"), "create", data], check=True, capture_output=True)

        ctl, drop, command = socat_section()
        ann = LinkNode(pub, 1)
        ann.write("VELDON.CTL", ctl)
        ann.write("DOOR32.SYS", drop)
        port = free_port()
        command = command.strip().replace("/var/lib/veldon/", data).replace(
            "/usr/bin/veldon", os.path.join(prefix, "bin", "veldon")).replace("2323", str(port))
        assert command.startswith("VELDON=") and " socat " in command, command
        ann.stderr_path = os.path.join(ann.dir, "stderr.txt")
        with open(ann.stderr_path, "wb") as err:
            ann.door = subprocess.Popen(["/bin/sh", "-c", "exec env " + command], cwd=ann.dir,
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=err,
                                        start_new_session=True)
        end = time.time() + 20
        while not listening(port):
            assert time.time() < end and ann.door.poll() is None, "socat does not listen: " + ann.stderr()
            time.sleep(0.05)
        client = pexpect.spawn("telnet", ["-8", "127.0.0.1", str(port)], dimensions=(24, 80), echo=False,
                               env={"TERM": "ansi", "PATH": os.environ["PATH"]})
        client.delaybeforesend = None
        ann.caller_fd = client.child_fd
        ann.closers.append(lambda: client.close(force=True))
        enter_pub(ann, "TEST CALLER")
        bob = pub.node(2, "Bob Jones")
        enter_pub(bob, "BOB JONES")
        ann.send("hi")
        bob.wait_for(lambda: record_line(pub, 1) == b"hi", what="the telnet caller's keys")
        bob.wait_for(lambda: any(r.startswith("hi") for r in bob.term.rows()[11:]), what="hi on Bob's screen")
        # socat became the door: closing the client ends it, record inactive.
        carrier_lost(pub, ann)
        leave(bob)
    finally:
        pub.close()
