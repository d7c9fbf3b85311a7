"""The network demo of README: scripts/demo.sh --network starts mosquitto on
a loopback port and two boards with a relay each, and opens two callers per
board in four tmux panes; the callers of both boards meet."""

import os
import shutil
import signal
import subprocess
import tempfile
import time

from common import test
from harness import ROOT
from network import bar_node
from test_demo import Tmux

CALLERS = [("Ann Smith", "ANN SMITH"), ("Cy Young", "CY YOUNG"), ("Bob Jones", "BOB JONES"), ("Dee West", "DEE WEST")]


def demo_processes(data):
    """Pids of the processes whose command line names the demo's directory."""
    out = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                if data.encode() in f.read():
                    out.append(int(pid))
        except OSError:
            pass
    return out


def alive(pid):
    try:
        os.kill(pid, 0)
        return True
    except ProcessLookupError:
        return False


@test(programs=["veldon"])
def network_demo_opens_two_boards_in_tmux(bindir, program):
    root = tempfile.mkdtemp(prefix="veldon-demo-net-")
    tmux = Tmux(root)
    session = "veldon-net-e2e"
    data = os.path.join(root, "net")
    broker_pid = None
    try:
        r = subprocess.run(["bash", os.path.join(ROOT, "scripts", "demo.sh"), "--network", "--bin", bindir,
                            "--dir", data, "--session", session, "--detach"],
                           env=tmux.env, capture_output=True, text=True, timeout=60)
        assert r.returncode == 0, r.stderr
        assert "mosquitto on\n127.0.0.1:" in r.stdout, r.stdout
        port = int(r.stdout.split("127.0.0.1:")[1].split(",")[0])
        for board in ("alpha", "beta"):
            assert os.path.getsize(os.path.join(data, board, "VELDONDB.ASE")) == 10840
        with open(os.path.join(data, "beta", "VELDON.CTL")) as f:
            assert "NODEOFFSET 4" in f.read()
        windows = tmux.run("list-windows", "-t", session, "-F", "#{window_name}").split()
        assert windows == ["alpha-1", "network"], windows
        listing = tmux.panes(session + ":alpha-1")
        panes = listing[0::2]
        assert listing[1::2] == ["80x25"] * 4, listing
        # The broker listens on loopback only, on the port the demo named.
        end_at = time.time() + 10
        pid_file = os.path.join(data, "broker", "mosquitto.pid")
        while time.time() < end_at and not os.path.exists(pid_file):
            time.sleep(0.1)
        broker_pid = int(open(pid_file).read())
        with open("/proc/net/tcp") as f:
            listening = [line.split()[1] for line in f.readlines()[1:] if line.split()[3] == "0A"]
        assert "0100007F:%04X" % port in listening, listening
        # Each pane a local logon: alpha's nodes 1 and 2, beta's 1 and 2
        # (pub nodes 5 and 6).
        for k, pane in enumerate(panes):
            tmux.wait(pane, lambda rows: any("leave blank for The Sysop" in r for r in rows), "the logon")
            tmux.run("send-keys", "-t", pane, "-l", CALLERS[k][0])
            tmux.run("send-keys", "-t", pane, "Enter")
            rows = tmux.wait(pane, lambda rows: any("(B/D)?" in r for r in rows), "the node question")
            assert any("LOCALLY on NODE %d" % (k % 2 + 1) in r for r in rows), rows
            tmux.run("send-keys", "-t", pane, "B", "Enter")
            tmux.wait(pane, lambda rows: any("p   r   e   s   s" in r for r in rows), "the title")
            tmux.run("send-keys", "-t", pane, "Space")
        for k, pane in enumerate(panes):
            def all_four(rows, k=k):
                bars = [r for r in rows if r.startswith("( ")]
                return len(bars) == 4 and bars[0].startswith("( %s )" % CALLERS[k][1])
            tmux.wait(pane, all_four, "four windows", timeout=40)
        # Bob on beta types; the callers of alpha watch his line grow.
        tmux.run("send-keys", "-t", panes[2], "-l", "hello from beta")

        def bobs_line(rows):
            bar = [i for i, r in enumerate(rows) if r.startswith("( BOB JONES )")]
            return bar and rows[bar[0] + 1] == "hello from beta" and bar_node(rows[bar[0]]) == "5"
        for pane in (panes[0], panes[1], panes[3]):
            tmux.wait(pane, bobs_line, "Bob's line in his window, node 5")
        # The last caller to leave ends the demo: its session, broker and relays.
        for pane in panes[:3]:
            tmux.run("send-keys", "-t", pane, "C-q")
        end_at = time.time() + 30
        while len(tmux.panes(session + ":alpha-1")) > 2 and time.time() < end_at:
            time.sleep(0.2)
        assert tmux.panes(session + ":alpha-1")[0::2] == [panes[3]], tmux.panes(session + ":alpha-1")
        time.sleep(2)
        assert alive(broker_pid), "the broker ended while a caller was still in the pub"
        tmux.run("send-keys", "-t", panes[3], "C-q")
        end_at = time.time() + 30
        while time.time() < end_at and (subprocess.run(["tmux", "has-session", "-t", session], env=tmux.env,
                                                       capture_output=True).returncode == 0
                                        or demo_processes(data)):
            time.sleep(0.2)
        assert not demo_processes(data), "the broker or the relays outlived the demo's last caller"
        assert subprocess.run(["tmux", "has-session", "-t", session], env=tmux.env,
                              capture_output=True).returncode != 0, "the demo's session outlived its last caller"
    finally:
        tmux.run("kill-server", check=False)
        # The broker and the relays end with their panes.
        end_at = time.time() + 10
        while broker_pid and alive(broker_pid) and time.time() < end_at:
            time.sleep(0.1)
        while demo_processes(data) and time.time() < end_at:
            time.sleep(0.1)
        left = demo_processes(data)
        for pid in left:
            os.kill(pid, signal.SIGKILL)
        shutil.rmtree(root, ignore_errors=True)
    assert not left, "the demo's broker or relays outlived its tmux session"


@test(programs=["veldon"])
def network_demo_gives_every_node_80_by_25_in_the_sysops_terminal(bindir, program):
    """demo.sh --network in a terminal, as a sysop starts it: tmux's status
    line (on, for the network's window) takes a row of its own, so a
    terminal of 161 by 52 holds the four nodes side by side at 80 by 25 each,
    and one of 161 by 51 gives each node a window of its own, never 24 rows."""
    import pexpect
    for rows, tiled in ((52, True), (51, False)):
        root = tempfile.mkdtemp(prefix="veldon-demo-net-")
        tmux = Tmux(root)
        session = "veldon-net-size"
        data = os.path.join(root, "net")
        demo = pexpect.spawn("bash", [os.path.join(ROOT, "scripts", "demo.sh"), "--network", "--bin", bindir, "--dir",
                                      data, "--session", session], env=tmux.env, dimensions=(rows, 161), timeout=60)
        try:
            demo.expect("Press Enter to open the pub")
            demo.send("\r")
            end_at = time.time() + 10
            sizes = []
            while time.time() < end_at:
                listing = tmux.run("list-panes", "-s", "-t", session, "-F",
                                   "#{window_name} #{pane_width} #{pane_height} #{client_flags}").splitlines()
                sizes = [tuple(line.split()[:3]) for line in listing if not line.startswith("network")]
                attached = tmux.run("list-clients", "-t", session, check=False).strip()
                # Once the client has made the windows its size.
                if attached and len(sizes) == 4 and all(int(h) == (25 if tiled else rows - 1) for _, _, h in sizes):
                    break
                time.sleep(0.1)
            assert len(sizes) == 4 and all(int(w) >= 80 and int(h) >= 25 for _, w, h in sizes), (rows, sizes)
            if tiled:
                assert sizes == [("alpha-1", "80", "25")] * 4, sizes
            else:
                assert [name for name, _, _ in sizes] == ["alpha-1", "alpha-2", "beta-1", "beta-2"], sizes
        finally:
            demo.close(force=True)
            tmux.run("kill-server", check=False)
            end_at = time.time() + 10
            while demo_processes(data) and time.time() < end_at:
                time.sleep(0.1)
            for pid in demo_processes(data):
                os.kill(pid, signal.SIGKILL)
            shutil.rmtree(root, ignore_errors=True)


SEAT_CALLERS = [("alpha", "Ann Smith", "ANN SMITH"), ("alpha", "Cy Young", "CY YOUNG"), ("beta", "Bob Jones", "BOB JONES"),
                ("gamma", "Dee West", "DEE WEST")]


@test(programs=["veldon"])
def network_demo_seats_opens_three_boards_in_tmux(bindir, program):
    """demo.sh --network --seats: mosquitto and one etcd member on loopback
    ports, three boards with NODES ANY whose doors ask for seats; the callers
    of all three meet, each on the seat it was given."""
    root = tempfile.mkdtemp(prefix="veldon-demo-seats-")
    tmux = Tmux(root)
    session = "veldon-seats-e2e"
    data = os.path.join(root, "seats")
    left = []
    try:
        r = subprocess.run(["bash", os.path.join(ROOT, "scripts", "demo.sh"), "--network", "--seats", "--bin", bindir,
                            "--dir", data, "--session", session, "--detach"],
                           env=tmux.env, capture_output=True, text=True, timeout=60)
        assert r.returncode == 0, r.stderr
        text = " ".join(r.stdout.split())
        assert "mosquitto on 127.0.0.1:" in text and "one etcd member on 127.0.0.1:" in text, r.stdout
        etcd_port = int(text.split("one etcd member on 127.0.0.1:")[1].split()[0])
        for board in ("alpha", "beta", "gamma"):
            assert os.path.getsize(os.path.join(data, board, "VELDONDB.ASE")) == 10840
            with open(os.path.join(data, board, "VELDON.CTL")) as f:
                ctl = f.read()
            assert "NODEOFFSET ANY" in ctl and ctl.count("NODEOFFSET") == 1, ctl
            with open(os.path.join(data, board + ".relay")) as f:
                relay = f.read()
            assert "NODES ANY\n" in relay and "SEATSERVER http://127.0.0.1:%d\n" % etcd_port in relay, relay
        windows = tmux.run("list-windows", "-t", session, "-F", "#{window_name}").split()
        assert windows == ["alpha-1", "network"], windows
        listing = tmux.panes(session + ":alpha-1")
        panes = listing[0::2]
        assert listing[1::2] == ["80x25"] * 4, listing
        with open("/proc/net/tcp") as f:
            listening = [line.split()[1] for line in f.readlines()[1:] if line.split()[3] == "0A"]
        assert "0100007F:%04X" % etcd_port in listening, listening
        # One caller after another: each takes the first free seat.
        for k, pane in enumerate(panes):
            tmux.wait(pane, lambda rows: any("leave blank for The Sysop" in r for r in rows), "the logon", timeout=40)
            tmux.run("send-keys", "-t", pane, "-l", SEAT_CALLERS[k][1])
            tmux.run("send-keys", "-t", pane, "Enter")
            tmux.wait(pane, lambda rows: any("(B/D)?" in r for r in rows), "the node question")
            tmux.run("send-keys", "-t", pane, "B", "Enter")
            tmux.wait(pane, lambda rows: any("p   r   e   s   s" in r for r in rows), "the title")
            tmux.run("send-keys", "-t", pane, "Space")
            rows = tmux.wait(pane, lambda rows, k=k: rows[0].startswith("( %s )" % SEAT_CALLERS[k][2]), "the pub")
            assert bar_node(rows[0]) == str(k + 1), rows[0]
        for k, pane in enumerate(panes):
            def all_four(rows, k=k):
                bars = [r for r in rows if r.startswith("( ")]
                return len(bars) == 4 and bars[0].startswith("( %s )" % SEAT_CALLERS[k][2])
            tmux.wait(pane, all_four, "four windows", timeout=40)
        # Bob on beta types; alpha's and gamma's callers see his line grow on seat 3.
        tmux.run("send-keys", "-t", panes[2], "-l", "hello from beta")

        def bobs_line(rows):
            bar = [i for i, r in enumerate(rows) if r.startswith("( BOB JONES )")]
            return bar and rows[bar[0] + 1] == "hello from beta" and bar_node(rows[bar[0]]) == "3"
        for pane in (panes[0], panes[1], panes[3]):
            tmux.wait(pane, bobs_line, "Bob's line in his window, seat 3")
        # The network window: the broker's, etcd's and the three relays' logs.
        net_panes = tmux.panes(session + ":network")[0::2]
        assert len(net_panes) == 5, net_panes
        logs = ["\n".join(tmux.run("capture-pane", "-p", "-J", "-S", "-200", "-t", p).split("\n")) for p in net_panes]
        assert any("mosquitto" in log for log in logs), logs
        assert any("etcd" in log and "raft" in log.lower() for log in logs), logs
        assert sum("granted lease" in log for log in logs) == 3, logs
        # The last caller to leave ends the demo, etcd with it.
        for pane in panes:
            tmux.run("send-keys", "-t", pane, "C-q")
        end_at = time.time() + 30
        while time.time() < end_at and (subprocess.run(["tmux", "has-session", "-t", session], env=tmux.env,
                                                       capture_output=True).returncode == 0
                                        or demo_processes(data)):
            time.sleep(0.2)
        assert not demo_processes(data), "the broker, etcd or the relays outlived the demo's last caller"
    finally:
        tmux.run("kill-server", check=False)
        end_at = time.time() + 10
        while demo_processes(data) and time.time() < end_at:
            time.sleep(0.1)
        left = demo_processes(data)
        for pid in left:
            os.kill(pid, signal.SIGKILL)
        shutil.rmtree(root, ignore_errors=True)
    assert not left, "the demo's broker, etcd or relays outlived its tmux session"
