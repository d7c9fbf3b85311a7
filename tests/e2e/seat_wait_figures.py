#!/usr/bin/env python3
"""Figures, not a test: how long a door with NODEOFFSET ANY waits for its
seat when the relay (here the fake one of the seat tests) answers at once.

  /usr/bin/python3 tests/e2e/seat_wait_figures.py --bin build-test [--runs 20]

Three views of the same wait, each run a real door on a pseudo-terminal:
- the door's own: from its connect() on the seat socket to the end of the
  recv() that brings the answer, from strace's timestamps (strace adds a
  little to each call, so this is on the high side);
- the relay's: from its accept() to its answer sent;
- the caller's: from the door's start to the title on the screen, with
  NODEOFFSET ANY and with a fixed NODEOFFSET 0 (the difference is what the
  seat costs a caller, the second read of VELDON.CFG included)."""

import argparse
import os
import re
import shutil
import statistics
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import pexpect  # noqa: E402
from harness import Pub, Terminal  # noqa: E402
from seats import FakeSeatRelay  # noqa: E402

TITLE = "p   r   e   s   s"


def node_dir(pub, n, ctl):
    d = os.path.join(pub.root, "node%d" % n)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "VELDON.CTL"), "w") as f:
        f.write("BBSTYPE DOORSYS\r\n" + ctl)
    lines = [""] * 52
    lines[0], lines[1], lines[3], lines[9], lines[17], lines[18], lines[19] = (
        "COM1:", "38400", str(n), "Ann Smith", "3600", "60", "GR")
    with open(os.path.join(d, "DOOR.SYS"), "w") as f:
        f.write("\r\n".join(lines) + "\r\n")
    return d


def run_door(pub, cwd, prefix=()):
    """Starts the door, waits for its title; the seconds that took."""
    program = os.path.join(pub.bindir, pub.program)
    env = dict(os.environ, VELDON=pub.data)
    start = time.monotonic()
    cmd = list(prefix) + [program]
    child = pexpect.spawn(cmd[0], cmd[1:], cwd=cwd, env=env, dimensions=(24, 80), echo=False)
    term = Terminal(24, "cp437")
    try:
        while TITLE not in term.text():
            try:
                term.feed(child.read_nonblocking(65536, timeout=10))
            except pexpect.TIMEOUT:
                raise AssertionError("no title; screen:\n" + term.text())
        return time.monotonic() - start
    finally:
        child.kill(9)
        child.close(force=True)


CALL = re.compile(r"^(\d+)\s+(\d+\.\d+)\s+(\w+)\((\d+)(.*)\)\s+=\s+(-?\d+).*<(\d+\.\d+)>$")


def door_wait(trace):
    """From connect() on the seat socket to the end of the answer's recv()."""
    fd = start = None
    with open(trace) as f:
        for line in f:
            m = CALL.match(line.strip())
            if not m:
                continue
            _, at, call, first, rest, result, took = m.groups()
            if call == "connect" and ".seats" in rest:
                fd, start = first, float(at)
            elif fd is not None and call in ("recvfrom", "recv", "read") and first == fd and int(result) > 0:
                return float(at) + float(took) - start
    raise AssertionError("no seat socket in the trace " + trace)


def figures(name, values):
    us = sorted(v * 1e6 for v in values)
    print("%-44s median %8.0f us   min %8.0f us   max %8.0f us   (%d runs)" %
          (name, statistics.median(us), us[0], us[-1], len(us)))
    return statistics.median(us)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    ap.add_argument("--program", default="veldon")
    ap.add_argument("--runs", type=int, default=20)
    args = ap.parse_args()
    pub = Pub(args.bin, args.program)
    relay = FakeSeatRelay(pub.db_path(), ["SEAT 1"] * (3 * args.runs + 2))
    traces = tempfile.mkdtemp(prefix="veldon-seat-trace-")
    try:
        any_dir = node_dir(pub, 1, "NODEOFFSET ANY\r\n")
        fixed_dir = node_dir(pub, 2, "NODEOFFSET 0\r\n")
        run_door(pub, any_dir)  # the first start reads the files from disk
        waits, any_starts, fixed_starts = [], [], []
        for k in range(args.runs):
            trace = os.path.join(traces, "t%d" % k)
            run_door(pub, any_dir, ["strace", "-f", "-ttt", "-T", "-o", trace,
                                    "-e", "trace=connect,sendto,send,write,recvfrom,recv,read"])
            waits.append(door_wait(trace))
            any_starts.append(run_door(pub, any_dir))
            fixed_starts.append(run_door(pub, fixed_dir))
        print("The seat wait of %s (%s) against a relay that answers at once:" %
              (args.program, os.path.abspath(args.bin)))
        figures("the door's wait (connect to answer, strace)", waits)
        figures("the relay's part (accept to answer sent)", relay.answered_in[1:])
        a = figures("start to title with NODEOFFSET ANY", any_starts)
        f = figures("start to title with NODEOFFSET 0", fixed_starts)
        print("%-44s %8.0f us (target of the seats at entry: 50 ms)" % ("the seat's cost to a caller (medians)", a - f))
    finally:
        relay.close()
        pub.close()
        shutil.rmtree(traces, ignore_errors=True)


if __name__ == "__main__":
    main()
