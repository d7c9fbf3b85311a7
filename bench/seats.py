"""The time a door waits for its seat: two boards with NODES ANY on one
mosquitto and one etcd member on loopback ports; a client speaking the seat
socket as a door does sends "SEAT 1 caller" and waits for "SEAT n". Each
round the seat is left again (the connection closed) and the next request
waits until its claim is gone. Then the real door (NODEOFFSET ANY) on a
pseudo-terminal against the same relay and etcd: from its start to its seat
given (strace's clock: execve to the end of the recv that brings "SEAT n";
strace slows every call it traces, so this is on the high side), from its
connect to that answer, and start to title against a door with a fixed
NODEOFFSET on a pub of no relay (the difference is what the seat costs a
caller). Prints the figures against the target (50 ms on loopback); it
never fails on speed."""

import argparse
import os
import re
import shutil
import socket
import statistics
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
from etcd import Etcd  # noqa: E402
from harness import Pub  # noqa: E402
from network import Net  # noqa: E402
from harness import Terminal  # noqa: E402
from seat_wait_figures import TITLE, node_dir  # noqa: E402
import pexpect  # noqa: E402

TARGET_MS = 50


def one_request(path):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.settimeout(5)
    s.connect(path)
    t0 = time.perf_counter()
    s.sendall(b"SEAT 1 caller\n")
    data = b""
    while not data.endswith(b"\n"):
        chunk = s.recv(64)
        if not chunk:
            break
        data += chunk
    return s, (time.perf_counter() - t0) * 1000, data.decode().strip()


CALL = re.compile(r"^(\d+)\s+(\d+\.\d+)\s+(\w+)\((\d+)(.*)\)\s+=\s+(-?\d+).*<(\d+\.\d+)>$")
START = re.compile(r"^\d+\s+(\d+\.\d+)\s+execve\(")


def door_trace_waits(trace):
    """(execve to the seat's answer received, connect to it) in seconds."""
    started = fd = connected = None
    with open(trace) as f:
        for line in f:
            line = line.strip()
            m = START.match(line)
            if m and started is None:
                started = float(m.group(1))
                continue
            m = CALL.match(line)
            if not m:
                continue
            _, at, call, first, rest, result, took = m.groups()
            if call == "connect" and ".seats" in rest:
                fd, connected = first, float(at)
            elif fd is not None and call in ("recvfrom", "recv", "read") and first == fd and int(result) > 0:
                done = float(at) + float(took)
                return done - started, done - connected
    raise RuntimeError("no seat answer in the trace " + trace)


def ms_line(name, values):
    v = sorted(x * 1000 for x in values)
    p95 = v[max(0, int(len(v) * 0.95) - 1)]
    print("  %-52s min %6.2f, median %6.2f, p95 %6.2f, max %6.2f ms" % (name, v[0], statistics.median(v), p95, v[-1]))
    return p95


def run_door(pub, cwd, prefix=()):
    """Starts the door, waits for its title and kills it; the seconds from
    the start to the title."""
    program = os.path.join(pub.bindir, pub.program)
    env = dict(os.environ, VELDON=pub.data)
    cmd = list(prefix) + [program]
    start = time.monotonic()
    child = pexpect.spawn(cmd[0], cmd[1:], cwd=cwd, env=env, dimensions=(24, 80), echo=False)
    term = Terminal(24, "cp437")
    try:
        while TITLE not in term.text():
            try:
                term.feed(child.read_nonblocking(65536, timeout=10))
            except (pexpect.TIMEOUT, pexpect.EOF):
                raise RuntimeError("no title; screen:\n" + term.text())
        return time.monotonic() - start
    finally:
        # The whole group: a door under strace would outlive strace killed alone.
        try:
            os.killpg(child.pid, 9)
        except ProcessLookupError:
            pass
        child.close(force=True)


def door_figures(bindir, board, runs):
    """The real door against the real relay and etcd: each run a door that
    gets its seat, shows its title and is killed (its relay frees the seat)."""
    fixed = Pub(bindir)
    traces = tempfile.mkdtemp(prefix="veldon-seat-trace-")
    try:
        any_dir = node_dir(board.pub, 1, "NODEOFFSET ANY\r\n")
        fixed_dir = node_dir(fixed, 1, "NODEOFFSET 0\r\n")
        run_door(board.pub, any_dir)  # the first start reads the files from disk
        run_door(fixed, fixed_dir)
        whole, asked, any_title, fixed_title = [], [], [], []
        for k in range(runs):
            trace = os.path.join(traces, "t%d" % k)
            time.sleep(0.1)  # the last door's seat is let go
            run_door(board.pub, any_dir, ["strace", "-f", "-ttt", "-T", "-o", trace,
                                          "-e", "trace=execve,connect,recvfrom,recv,read"])
            a, b = door_trace_waits(trace)
            whole.append(a)
            asked.append(b)
            time.sleep(0.1)
            any_title.append(run_door(board.pub, any_dir))
            fixed_title.append(run_door(fixed, fixed_dir))
        print("the real door (NODEOFFSET ANY) through the relay and etcd, %d runs each:" % runs)
        p95 = ms_line("start to its seat given (strace, on the high side)", whole)
        ms_line("its connect to the seat's answer (strace)", asked)
        ms_line("start to title, NODEOFFSET ANY", any_title)
        ms_line("start to title, NODEOFFSET 0 (no relay)", fixed_title)
        cost = statistics.median(any_title) - statistics.median(fixed_title)
        print("  %-52s %6.2f ms (target: the seat within %d ms)" % ("the seat's cost to a caller (medians)",
                                                                     cost * 1000, TARGET_MS))
        print("  %s" % ("within the target" if p95 <= TARGET_MS else "ABOVE the target at p95"))
    finally:
        fixed.close()
        shutil.rmtree(traces, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    ap.add_argument("--rounds", type=int, default=200)
    ap.add_argument("--door-runs", type=int, default=30)
    args = ap.parse_args()
    net = Net(args.bin)
    etcd = Etcd().start()
    try:
        net.broker()
        boards = [net.board(n, "ANY", SEATSERVER=etcd.endpoints) for n in ("alpha", "beta")]
        for b in boards:
            b.wait_log("granted lease")
        paths = [os.path.realpath(b.pub.db_path()) + ".seats" for b in boards]
        times, held = [], []
        # Half the rounds with four seats already taken by the other board.
        for i in range(args.rounds):
            if i == args.rounds // 2:
                for _ in range(4):
                    s, _, answer = one_request(paths[1])
                    assert answer.startswith("SEAT"), answer
                    held.append(s)
            s, ms, answer = one_request(paths[0])
            assert answer.startswith("SEAT"), answer
            times.append(ms)
            s.close()
            time.sleep(0.05)  # the seat is freed before the next round
        times.sort()
        p95 = times[int(len(times) * 0.95) - 1]
        print("seat request on loopback (request sent to SEAT received), %d rounds:" % len(times))
        print("  min %.2f ms, median %.2f ms, p95 %.2f ms, max %.2f ms (target: within %d ms)"
              % (times[0], statistics.median(times), p95, times[-1], TARGET_MS))
        print("  %s" % ("within the target" if p95 <= TARGET_MS else "ABOVE the target at p95"))
        for s in held:
            s.close()
        time.sleep(0.2)
        door_figures(args.bin, boards[0], args.door_runs)
    finally:
        net.close()
        etcd.close()


if __name__ == "__main__":
    main()
