"""The sysop tool against running and killed doors: a record whose node lock
a process holds is a running door, an active one nobody holds is a killed door."""

import signal
import subprocess
import sys
import time

from common import Pub, enter_pub, test
from harness import RECORD_SIZE


HOLDER = """
import fcntl, sys
f = open(sys.argv[1], "r+b")
for a in sys.argv[2:]:
    fcntl.lockf(f, fcntl.LOCK_EX | fcntl.LOCK_NB, int(a.split(":")[1]), int(a.split(":")[0]))
print("held", flush=True)
sys.stdin.read()
"""


def hold_locks(path, ranges):
    """A running door for the tool: another process holding the byte ranges."""
    p = subprocess.Popen([sys.executable, "-c", HOLDER, path] + ["%d:%d" % r for r in ranges],
                         stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    assert p.stdout.readline() == "held\n"
    return p


def put_record(pub, n, active, name):
    size = RECORD_SIZE[pub.program]
    shift = 1 if pub.program == "veldon-ra-notice" else 0
    b = bytearray(size)
    b[0] = active
    b[3 + shift] = len(name)
    b[4 + shift:4 + shift + len(name)] = name.encode()
    b[73 + shift] = 1
    with open(pub.db_path(), "r+b") as f:
        f.seek(n * size)
        f.write(b)


@test
def show_marks_and_repair_clears_only_killed_doors(bindir, program):
    pub = Pub(bindir, program)
    held = None
    try:
        size = RECORD_SIZE[program]
        # node: (active, lock held by a running door)
        cases = {2: (1, True), 5: (1, False), 7: (0, False), 8: (0, True)}
        for n, (active, _) in cases.items():
            put_record(pub, n, active, "NODE%d" % n)
        held = hold_locks(pub.db_path(), [(n * size, size) for n, (_, lock) in cases.items() if lock])
        before = {n: pub.record(n)["bytes"] for n in cases}

        out = pub.tool(["show", pub.data]).stdout
        lines = {int(l.split()[1]): l for l in out.splitlines() if l.startswith("node ")}
        assert sorted(lines) == [2, 5], out
        assert lines[5].endswith("  (dead: no door holds its lock)"), out
        assert "dead" not in lines[2], out

        r = pub.tool(["repair", pub.data])
        assert r.stdout.splitlines() == [
            "node 5: no door held its lock; its record is now inactive",
            "1 active record held by a running door, left as it is"], r.stdout
        after = {n: pub.record(n)["bytes"] for n in cases}
        assert after[5] == b"\0" + before[5][1:], "only the active flag of node 5 changes"
        for n in (2, 7, 8):
            assert after[n] == before[n], "node %d was touched" % n

        # With the running door gone too, its record is a killed door's.
        held.stdin.close()
        held.wait()
        assert "(dead: no door holds its lock)" in pub.tool(["show", pub.data]).stdout
        r = pub.tool(["repair", pub.data])
        assert r.stdout == "node 2: no door held its lock; its record is now inactive\n", r.stdout
        r = pub.tool(["repair", pub.data])
        assert r.stdout == "no record of a killed door; nothing changed\n", r.stdout
        assert pub.tool(["show", pub.data]).stdout == "nobody is in the pub\n"
    finally:
        if held is not None and held.poll() is None:
            held.kill()
            held.wait()
        pub.close()


def settled_record(pub, n, quiet=1.0, timeout=15):
    """The node's record bytes once they have not changed for `quiet` seconds."""
    end = time.time() + timeout
    last, since = pub.record(n)["bytes"], time.time()
    while time.time() - since < quiet:
        assert time.time() < end, "node %d's record never held still" % n
        time.sleep(0.1)
        now = pub.record(n)["bytes"]
        if now != last:
            last, since = now, time.time()
    return last


@test(programs=["veldon", "veldon-ra-notice"])
def clear_leaves_a_running_doors_record_alone(bindir, program):
    """clear takes the node lock as repair does: a running door's node is not
    cleared (exit code 3, and the tool says why), a killed door's is."""
    pub = Pub(bindir, program)
    try:
        ann = pub.node(4, "Ann Smith")
        enter_pub(ann, "ANN SMITH")
        # The door may still publish once after its screen is drawn (a loaded
        # machine); take the record once it holds still.
        before = settled_record(pub, 4)
        r = pub.tool(["clear", "4", pub.data], check=False)
        assert r.returncode == 3, r
        assert r.stderr == "veldon-db: node 4: a running door holds its record; it is left as it is\n", r.stderr
        assert r.stdout == "", r.stdout
        assert pub.record(4)["bytes"] == before
        # The door goes on: it is still in the pub and its caller still types.
        ann.send("hi")
        ann.wait_for(lambda: pub.record(4)["lines"][0] == "hi", what="Ann's line in her record")
        assert pub.record(4)["active"] == 1
        ann.child.kill(signal.SIGKILL)
        ann.wait_exit()
        killed = pub.record(4)["bytes"]
        r = pub.tool(["clear", "4", pub.data])
        assert r.stdout == "node 4 is no longer in the pub\n", r.stdout
        assert pub.record(4)["bytes"] == b"\0" + killed[1:], "only the active flag changes"
        r = pub.tool(["clear", "4", pub.data])
        assert r.stdout == "node 4 was not in the pub; nothing changed\n", r.stdout
    finally:
        pub.close()
