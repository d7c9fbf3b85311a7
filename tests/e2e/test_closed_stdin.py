"""Programs started with standard input closed, as a service manager or a
BBS's door runner may start them: the first file each opens gets
descriptor 0, and each must work all the same."""

import os
import subprocess

from broker import spawn
from common import Pub, enter_pub, leave, test
from harness import RECORD_SIZE
from network import Net, make_record, meet
from test_links import listener, socket_node

# `0<&-` closes standard input, then the program runs in the shell's place.
CLOSED_STDIN = ["sh", "-c", 'exec "$@" 0<&-', "sh"]


def closed_stdin(argv):
    return CLOSED_STDIN + list(argv)


@test(programs=["veldon", "veldon-ra-notice"])
def door_on_a_door32_socket_with_stdin_closed(bindir, program):
    pub = Pub(bindir, program)
    try:
        ann = socket_node(pub, 1, "Ann Smith", wrapper=CLOSED_STDIN)
        enter_pub(ann, "ANN SMITH")
        bob = pub.node(2, "Bob Jones")
        enter_pub(bob, "BOB JONES")
        bob.wait_for(lambda: "( ANN SMITH )" in bob.term.text(), what="Ann's window on Bob's screen")
        ann.send("hello\r")
        bob.wait_for(lambda: any(r.startswith("hello") for r in bob.term.rows()), what="Ann's line")
        ann.send("/Q\r")
        assert ann.wait_exit() == 0, ann.stderr()
        assert pub.record(1)["active"] == 0
        leave(bob)
    finally:
        pub.close()


@test(programs=["veldon"])
def sysop_tool_with_stdin_closed(bindir, program):
    pub = Pub(bindir, program)
    try:
        tool = os.path.join(os.path.abspath(bindir), "veldon-db")
        fresh = os.path.join(pub.root, "fresh")
        os.makedirs(fresh)
        made = subprocess.run(closed_stdin([tool, "create", fresh]), capture_output=True, text=True, timeout=30)
        assert made.returncode == 0, made.stderr
        db = os.path.join(fresh, "VELDONDB.ASE")
        assert os.path.getsize(db) == 10 * RECORD_SIZE[program]
        with open(db, "r+b") as f:
            f.seek(3 * RECORD_SIZE[program])
            f.write(make_record("CAROL KING", ["hi"]))
        shown = subprocess.run(closed_stdin([tool, "show", db]), capture_output=True, text=True, timeout=30)
        assert shown.returncode == 0, shown.stderr
        assert "CAROL KING" in shown.stdout, shown.stdout
        assert "Success" not in shown.stdout + shown.stderr
    finally:
        pub.close()


@test(programs=["veldon"])
def relay_with_stdin_closed(bindir, program):
    net = Net(bindir, program)
    try:
        net.broker()
        alpha = net.board("alpha", "1-4", start=False)
        beta = net.board("beta", "5-8", offset=4)
        log = open(alpha.log_path, "ab")
        alpha.proc = spawn(closed_stdin([alpha.relay_program(), alpha.conf]), stdout=log, stderr=log,
                           env=alpha.env())
        log.close()
        alpha.wait_own_info()
        ann, bob = meet(alpha, beta)
        bob.send("through a bare relay")
        ann.wait_for(lambda: "through a bare relay" in ann.term.text(), what="Bob's keys on Ann's screen")
        assert alpha.stop_relay() == 0, alpha.log()
        assert "Success" not in alpha.log(), alpha.log()
    finally:
        net.close()


@test(programs=["veldon"])
def relay_writes_stale_slots_inactive_before_it_connects(bindir, program):
    """What an earlier run left in the slots of other boards' nodes is gone
    before the relay's first byte reaches the broker: no door shows a ghost
    while the broker is slow or far."""
    net = Net(bindir, program)
    lsock = listener()
    try:
        lsock.settimeout(20)
        port = lsock.getsockname()[1]
        alpha = net.board("alpha", "1-4", start=False, BROKER="mqtt://127.0.0.1:%d" % port)
        size = RECORD_SIZE[program]
        with open(alpha.pub.db_path(), "r+b") as f:
            for n in (5, 6, 9):
                f.seek(n * size)
                f.write(make_record("GHOST %d" % n, ["left over"]))
        alpha.start_relay(wait_connected=False)
        conn, _ = lsock.accept()
        at_connect = [alpha.record(n)["active"] for n in range(10)]
        conn.close()
        assert at_connect == [0] * 10, "active slots when the relay first connected: %s\n%s" % (
            at_connect, alpha.log())
        # The stale records themselves stay readable, only inactive.
        assert alpha.record(6)["name"] == "GHOST 6"
    finally:
        lsock.close()
        net.close()
