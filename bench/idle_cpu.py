#!/usr/bin/env python3
"""Prints how much processor time idle doors use, and how long a node's
arrival takes to reach another node's screen. Figures only; nothing fails."""

import argparse
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from harness import Pub  # noqa: E402


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    ticks = os.sysconf("SC_CLK_TCK")
    return (int(fields[11]) + int(fields[12])) / ticks


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    ap.add_argument("--seconds", type=float, default=10.0)
    ap.add_argument("--nodes", type=int, default=3)
    args = ap.parse_args()
    pub = Pub(args.bin, "veldon", key_step_limit=10)
    try:
        nodes = []
        for n in range(1, args.nodes + 1):
            node = pub.node(n, "Caller %d" % n)
            node.wait_text("p   r   e   s   s")
            node.send(" ")
            node.wait_for(lambda node=node: "( CALLER %d )" % node.n in node.term.row(1))
            nodes.append(node)
        nodes[0].settle(1.0)
        before = {node.n: cpu_seconds(node.child.pid) for node in nodes}
        start = time.time()
        while time.time() - start < args.seconds:
            for node in nodes:
                node.pump(0.05)
        wall = time.time() - start
        for node in nodes:
            used = cpu_seconds(node.child.pid) - before[node.n]
            print("idle node %d: %.3f s of processor time in %.1f s = %.2f%% of one core"
                  % (node.n, used, wall, 100.0 * used / wall))
        # Key by key: how long a typed key takes to reach another caller's screen.
        first, second = nodes[0], nodes[1]
        delays = []
        typed = ""
        for ch in "the quick brown fox":
            typed += ch
            t0 = time.time()
            first.send(ch)
            want = typed.rstrip()
            second.wait_for(lambda: any(line == want for line in second.term.rows()))
            delays.append(time.time() - t0)
        delays.sort()
        print("a typed key reached another caller's screen in %.0f ms (median), %.0f ms (slowest) over %d keys"
              % (1000 * delays[len(delays) // 2], 1000 * delays[-1], len(delays)))
        # Arrival of one more node on the first node's screen.
        first = nodes[0]
        late = pub.node(args.nodes + 1, "Late Comer")
        late.wait_text("p   r   e   s   s")
        t0 = time.time()
        late.send(" ")
        first.wait_for(lambda: "LATE COMER" in first.term.text())
        print("a new node's window reached another node's screen %.0f ms after its caller's key"
              % (1000 * (time.time() - t0)))
        for node in nodes + [late]:
            node.send("\x11")
        for node in nodes + [late]:
            node.wait_exit()
    finally:
        pub.close()


if __name__ == "__main__":
    main()
