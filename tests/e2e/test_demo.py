"""The multi-node demo of README: scripts/demo.sh --nodes 3 opens the sample
pub on nodes 1 to 3 side by side in tmux, and callers there meet."""

import os
import shutil
import subprocess
import tempfile
import time

import pexpect

from common import test
from harness import ROOT

CALLERS = [("Ann Smith", "ANN SMITH"), ("Bob Jones", "BOB JONES"), ("Cy Young", "CY YOUNG")]


class Tmux:
    """A tmux server of the test's own, so that no other session is touched."""

    def __init__(self, root):
        self.env = dict(os.environ, TMUX_TMPDIR=root)
        self.env.pop("TMUX", None)

    def run(self, *args, check=True):
        r = subprocess.run(["tmux"] + list(args), env=self.env, capture_output=True, text=True)
        if check and r.returncode != 0:
            raise AssertionError("tmux %s: %s" % (" ".join(args), r.stderr))
        return r.stdout

    def panes(self, session):
        return self.run("list-panes", "-t", session, "-F", "#{pane_id} #{pane_width}x#{pane_height}").split()

    def screen(self, pane):
        return self.run("capture-pane", "-p", "-t", pane).split("\n")

    def wait(self, pane, pred, what, timeout=20.0):
        end = time.time() + timeout
        while time.time() < end:
            rows = self.screen(pane)
            if pred(rows):
                return rows
            time.sleep(0.1)
        raise AssertionError("pane %s: timed out waiting for %s; screen:\n%s" % (pane, what, "\n".join(rows)))


@test(programs=["veldon"])
def demo_opens_three_nodes_in_tmux(bindir, program):
    root = tempfile.mkdtemp(prefix="veldon-demo-")
    tmux = Tmux(root)
    session = "veldon-e2e"
    data = os.path.join(root, "pub")
    try:
        r = subprocess.run(["bash", os.path.join(ROOT, "scripts", "demo.sh"), "--nodes", "3", "--bin", bindir,
                            "--dir", data, "--session", session, "--detach"],
                           env=tmux.env, capture_output=True, text=True, timeout=60)
        assert r.returncode == 0, r.stderr
        assert "B and Enter" in r.stdout
        assert os.path.getsize(os.path.join(data, "VELDONDB.ASE")) == 10840
        assert os.path.exists(os.path.join(data, "ACTIONS.DAT"))
        listing = tmux.panes(session)
        panes = listing[0::2]
        assert listing[1::2] == ["80x25"] * 3, listing
        # Each pane is a local logon on its own node, in order.
        for k, pane in enumerate(panes):
            tmux.wait(pane, lambda rows: any("leave blank for The Sysop" in r for r in rows), "the logon")
            tmux.run("send-keys", "-t", pane, "-l", CALLERS[k][0])
            tmux.run("send-keys", "-t", pane, "Enter")
            rows = tmux.wait(pane, lambda rows: any("(B/D)?" in r for r in rows), "the node question")
            assert any("LOCALLY on NODE %d" % (k + 1) in r for r in rows), rows
            tmux.run("send-keys", "-t", pane, "B", "Enter")
            tmux.wait(pane, lambda rows: any("p   r   e   s   s" in r for r in rows), "the title")
            tmux.run("send-keys", "-t", pane, "Space")
        # Every pane shows all three callers' windows, its own at the top.
        for k, pane in enumerate(panes):
            def all_three(rows, k=k):
                bars = [r for r in rows if r.startswith("( ")]
                return len(bars) == 3 and bars[0].startswith("( %s )" % CALLERS[k][1][:12])
            tmux.wait(pane, all_three, "three windows")
        # Bob types; Ann and Cy watch his line appear in his window.
        tmux.run("send-keys", "-t", panes[1], "-l", "hello from node two")
        def bobs_line(rows):
            bar = [i for i, r in enumerate(rows) if r.startswith("( BOB JONES )")]
            return bar and rows[bar[0] + 1] == "hello from node two"
        for pane in (panes[0], panes[2]):
            tmux.wait(pane, bobs_line, "Bob's line in his window")
        # A second start while the demo runs says how to reach it.
        again = subprocess.run(["bash", os.path.join(ROOT, "scripts", "demo.sh"), "--nodes", "2", "--bin", bindir,
                                "--dir", data, "--session", session, "--detach"],
                               env=tmux.env, capture_output=True, text=True, timeout=60)
        assert again.returncode == 1 and "tmux attach -t " + session in again.stderr, again.stderr
        # The one-node demo still runs in the terminal it is started from.
        one = pexpect.spawn("bash", [os.path.join(ROOT, "scripts", "demo.sh"), "--bin", bindir, "--dir", data, "4"],
                            env=tmux.env, dimensions=(25, 80))
        one.expect("leave blank for The Sysop", timeout=20)
        one.send("\r")
        one.expect("LOCALLY on NODE 4", timeout=20)
        one.kill(9)
        one.close(force=True)
    finally:
        tmux.run("kill-server", check=False)
        shutil.rmtree(root, ignore_errors=True)
