"""Two boards, one pub: each board's pub database joined to the other's by
its veldon-relay through Debian's mosquitto on a free loopback port. The
second board's doors take pub node n + 4 for BBS node n (NODEOFFSET 4)."""

import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time

from common import Pub, enter_pub, test, window_row
from harness import SAMPLE

MOSQUITTO = shutil.which("mosquitto") or "/usr/sbin/mosquitto"


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


class Broker:
    """mosquitto of the test's own, anonymous, on loopback only."""

    def __init__(self, root):
        self.port = free_port()
        conf = os.path.join(root, "mosquitto.conf")
        with open(conf, "w") as f:
            f.write("listener %d 127.0.0.1\nallow_anonymous true\npersistence false\n" % self.port)
        self.log = open(os.path.join(root, "mosquitto.log"), "w")
        self.proc = subprocess.Popen([MOSQUITTO, "-c", conf], stdout=self.log, stderr=subprocess.STDOUT,
                                     start_new_session=True)
        end = time.time() + 10
        while time.time() < end:
            try:
                socket.create_connection(("127.0.0.1", self.port), 0.2).close()
                return
            except OSError:
                time.sleep(0.05)
        raise AssertionError("mosquitto did not start")

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.log.close()


class Relay:
    def __init__(self, bindir, pub, board, nodes, port):
        self.bindir = bindir
        self.conf = os.path.join(pub.root, "relay.conf")
        with open(self.conf, "w") as f:
            f.write("; relay of board %s\nDATABASE %s\nBROKER mqtt://127.0.0.1:%d\nNETWORK e2e\nBOARD %s\n"
                    "NODES %s\n" % (board, pub.db_path(), port, board, nodes))
        self.log_path = os.path.join(pub.root, "relay-%s.log" % board)
        self.proc = None
        self.start()

    def start(self):
        self.log = open(self.log_path, "a")
        self.proc = subprocess.Popen([os.path.join(self.bindir, "veldon-relay"), self.conf], stderr=self.log,
                                     start_new_session=True)

    def text(self):
        with open(self.log_path) as f:
            return f.read()

    def wait_log(self, text, nodes, timeout=15):
        end = time.time() + timeout
        while time.time() < end:
            if text in self.text():
                return
            for n in nodes:
                n.pump(0.05)
        raise AssertionError("relay log lacks %r:\n%s" % (text, self.text()))

    def stop(self, sig=signal.SIGTERM):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(sig)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        code = self.proc.returncode if self.proc else None
        self.log.close()
        return code


@test(programs=["veldon"])
def two_boards_meet_through_their_relays(bindir, program):
    alpha = Pub(bindir, program)
    beta = Pub(bindir, program)
    for pub in (alpha, beta):
        shutil.copy(os.path.join(SAMPLE, "ACTIONS.DAT"), pub.data)
    # Every node of both boards is read while any of them is waited on.
    beta.nodes = alpha.nodes
    root = tempfile.mkdtemp(prefix="veldon-broker-")
    broker = Broker(root)
    relays = []
    try:
        relays.append(Relay(bindir, alpha, "alpha", "1-4", broker.port))
        relays.append(Relay(bindir, beta, "beta", "5-8", broker.port))
        ra, rb = relays
        ra.wait_log("board beta online with nodes 5-8", [])
        rb.wait_log("board alpha online with nodes 1-4", [])
        offset = "NODEOFFSET 4\r\n"
        ann = alpha.node(1, "Ann")
        enter_pub(ann, "ANN")
        bob = alpha.node(2, "Bob")
        enter_pub(bob, "BOB")
        cy = beta.node(1, "Cy", extra_ctl=offset)
        enter_pub(cy, "CY")
        dee = beta.node(2, "Dee", extra_ctl=offset)
        enter_pub(dee, "DEE")
        # Four windows of five rows: the others' bars at rows 7, 13 and 19 in
        # pub node order; Cy and Dee are pub nodes 5 and 6 on both boards.
        bars = [window_row(k, 4) for k in (1, 2, 3)]
        seen = {ann: ["BOB", "CY", "DEE"], bob: ["ANN", "CY", "DEE"],
                cy: ["ANN", "BOB", "DEE"], dee: ["ANN", "BOB", "CY"]}
        for node, names in seen.items():
            for bar, name in zip(bars, names):
                node.wait_for(lambda node=node, bar=bar, name=name: ("( %s )" % name) in node.term.row(bar),
                              what="%s's window" % name)
        assert "5" in cy.term.row(1)[-6:], cy.term.row(1)  # its own bar names pub node 5
        assert alpha.record(5)["name"] == "CY" and beta.record(1)["name"] == "ANN"
        assert alpha.record(1)["sequence"] == beta.record(1)["sequence"]

        # Ann types; Cy on the other board sees her line grow key by key.
        typed = ""
        for ch in "hi beta":
            ann.send(ch)
            typed += ch
            cy.wait_for(lambda typed=typed: cy.term.row(bars[0] + 1) == typed.rstrip(),
                        what="%r in Ann's window on Cy's screen" % typed)
        ann.send("\r")
        # A whisper across the boards reaches Ann alone; a backstab all but Bob.
        cy.send("-ann psst\r")
        ann.wait_for(lambda: ann.term.row(bars[1] + 1) == "<Ssh> psst", what="Cy's whisper on Ann's screen")
        dee.settle(0.5)
        assert "psst" not in bob.term.text() and "psst" not in dee.term.text()
        dee.send("#Bob is late\r")
        ann.wait_for(lambda: ann.term.row(bars[2] + 1) == "<BackStab Bob> is late", what="Dee's backstab")
        cy.wait_for(lambda: cy.term.row(bars[2] + 1) == "<BackStab Bob> is late", what="Dee's backstab on Cy's")
        bob.settle(0.5)
        assert "is late" not in bob.term.text()
        # An action naming a node of the other board by its pub number.
        ann.send("/hug 5\r")
        cy.wait_for(lambda: "ANN gives CY a big warm hug." in cy.term.row(bars[0] + 2),
                    what="Ann's hug on Cy's screen")

        # A local door on a node the other board claims is refused.
        told = os.path.join(alpha.root, "eve.err")
        eve = alpha.node(5, "Eve", stderr_path=told)
        eve.wait_text("p   r   e   s   s")
        eve.send(" ")
        assert eve.wait_exit() == 4
        with open(told) as f:
            assert "node 5 of the pub belongs to another board" in f.read()
        assert alpha.record(5)["name"] == "CY"  # and the slot is left alone

        # Beta's relay is killed: its callers are gone from alpha within the
        # ten-second look (the lock goes with the relay).
        rb.stop(signal.SIGKILL)
        start = time.time()
        ann.wait_for(lambda: "( CY )" not in ann.term.text() and "( DEE )" not in ann.term.text(),
                     timeout=25, what="beta's callers gone")
        gone_after = time.time() - start
        assert gone_after < 22, gone_after
        # Started again, it brings them back.
        rb.start()
        ann.wait_for(lambda: "( CY )" in ann.term.row(bars[1]) and "( DEE )" in ann.term.row(bars[2]),
                     timeout=25, what="beta's callers back")
        # Bob's door is killed: no file change tells of it, yet alpha's relay
        # publishes his record inactive at its ten-second look, and Cy, whose
        # relay holds node 2 for alpha, sees him go.
        bob.kill()
        cy.wait_for(lambda: "( BOB )" not in cy.term.text(), timeout=25, what="Bob gone from Cy's screen")
        assert beta.record(2)["active"] == 0 and alpha.record(2)["active"] == 1
        for node in (dee, cy, ann):
            node.send("\x11")
        for node in (dee, cy, ann):
            assert node.wait_exit() == 0
        # Their leaving reached the other board's file too.
        end = time.time() + 10
        while time.time() < end and (alpha.record(5)["active"] or beta.record(1)["active"]):
            time.sleep(0.1)
        assert alpha.record(5)["active"] == 0 and alpha.record(6)["active"] == 0
        assert beta.record(1)["active"] == 0
        # SIGTERM: each relay ends with exit code 0.
        assert rb.stop() == 0
        assert ra.stop() == 0
        assert "ending on signal 15" in ra.text()
    except Exception:
        for r in relays:
            print("--- %s\n%s" % (r.log_path, r.text()))
        raise
    finally:
        for r in relays:
            r.stop(signal.SIGKILL)
        broker.stop()
        alpha.close()
        beta.close()
        shutil.rmtree(root, ignore_errors=True)
