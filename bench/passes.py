#!/usr/bin/env python3
"""Where a key's time goes between a node's wake-up and its write: the
floor's and the door's passes step by step, from the kernel's system-call
tracepoints.

One caller types ten keys a second on a pub of --nodes nodes, first the
floor's, then the door's. perf records the entry and exit of every system
call the passes make, for the nodes' own processes only. A pass starts when
the call a node sleeps in returns with something to do and ends where its
write begins:

  typer    the wake-up for the key, to the write of its record (pwrite64)
  watcher  the wake-up for the change notice, to the write to its caller

Between the calls is the program's own time, together with the return into
it from the kernel ("user"). For each program the most frequent path is
printed with the median of every step, and the median of the whole pass.

With --versus OTHER the door's nodes alternate between the builds --bin and
OTHER on one pub, and two typers, one of each build, type in turn half a
key's gap apart: both builds meet the same machine second by second, which
a comparison of two runs does not give. The floor is left out then.

Each traced call costs the program about a microsecond more, in every column
alike. Needs perf and the right to trace (root). Figures only.

    python3 bench/passes.py --bin build-bench [--nodes 10] [--keys 150] [--versus OTHER]
"""

import argparse
import collections
import os
import random
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import bench  # noqa: E402

CALLS = ["epoll_wait", "read", "preadv", "pread64", "lseek", "pwrite64", "write"]
EVENT = re.compile(r"\s*(\d+)\s+([\d.]+):\s+syscalls:sys_(enter|exit)_(\w+):\s*(.*)")
FD = re.compile(r"\bfd(?:=|: )(0x[0-9a-f]+|\d+)")


def fd_of(args):
    m = FD.search(args)
    return int(m.group(1), 0) if m else None


def returned(args):
    try:
        return int(args.strip().split()[-1], 0)
    except (ValueError, IndexError):
        return 0


class Trace:
    """perf recording the system calls of the given processes."""

    def __init__(self, pids, work):
        self.out = os.path.join(work, "passes.data")
        events = ",".join("syscalls:sys_%s_%s" % (d, c) for c in CALLS for d in ("enter", "exit"))
        self.proc = subprocess.Popen(["perf", "record", "-q", "-e", events, "-p", ",".join(map(str, pids)),
                                      "-o", self.out], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(0.5)

    def stop(self):
        """Every process's events in order: (microseconds, enter|exit, call, args)."""
        self.proc.send_signal(signal.SIGINT)
        self.proc.wait()
        text = subprocess.run(["perf", "script", "--ns", "-i", self.out, "-F", "pid,time,event,trace"],
                              capture_output=True, text=True).stdout
        events = collections.defaultdict(list)
        for line in text.splitlines():
            m = EVENT.match(line)
            if m:
                events[int(m.group(1))].append((float(m.group(2)) * 1e6, m.group(3), m.group(4), m.group(5)))
        return events


def passes(events, woke, ends):
    """The passes in one process's events: from an exit that woke it (woke()
    says which) to the first entry that ends() accepts, as (step, us) pairs.
    A pass that sleeps again before such an entry is not one."""
    out = []
    i = 0
    while i < len(events):
        t, d, call, _ = events[i]
        i += 1
        if d != "exit" or not woke(call, events, i - 1):
            continue
        steps, last = [], t
        while i < len(events):
            tj, dj, cj, aj = events[i]
            if dj == "enter":
                steps.append(("user", tj - last))
                if ends(cj, aj):
                    out.append(steps)
                    break
            else:
                if woke(cj, events, i):
                    break  # the next wake-up starts the next pass
                steps.append((cj, tj - last))
            last = tj
            i += 1
    return out


def summary(all_passes):
    """The most frequent path, the median of each of its steps and of the whole."""
    by_path = collections.defaultdict(list)
    for p in all_passes:
        by_path[tuple(s for s, _ in p)].append(p)
    if not by_path:
        return None
    path, runs = max(by_path.items(), key=lambda kv: len(kv[1]))
    steps = [(name, statistics.median(r[k][1] for r in runs)) for k, name in enumerate(path)]
    total = statistics.median(sum(us for _, us in r) for r in runs)
    return {"steps": steps, "total": total, "n": len(runs), "of": len(all_passes)}


def show(label, s):
    if s is None:
        print("%-24s no pass found" % label)
        return
    print("%-24s %6.1f us  (%d of %d passes)" % (label, s["total"], s["n"], s["of"]))
    print("    " + "  ".join("%s %.1f" % (name, us) for name, us in s["steps"]))


def type_keys(callers, typers, count):
    rng = random.Random(1)
    start = bench.now_ns() + 100_000_000
    keys = []
    for i, c in enumerate(typers):
        keys += bench.typing_script(c, start + i * bench.KEY_GAP_NS // 2, count, bench.KEY_GAP_NS, 0, rng)
    keys.sort(key=lambda k: k.due)
    bench.pump(callers, keys[-1].due + 300_000_000, keys)


def door_passes(events, pid, typer):
    woke = lambda call, ev, i: call == "epoll_wait" and returned(ev[i][3]) > 0  # noqa: E731
    if typer:
        return passes(events.get(pid, []), woke, lambda call, args: call == "pwrite64")
    return passes(events.get(pid, []), woke, lambda call, args: call == "write" and fd_of(args) not in (None, 2))


def floor_run(opts, work):
    setup = bench.FloorPub(bench.build_floor(work), opts.nodes)
    try:
        callers = setup.callers
        bench.settle(callers, 0.5)
        writer = callers[0].pids()[0]
        readers = [c.pids()[1] for c in callers[1:] if len(c.pids()) > 1]
        trace = Trace([p for c in callers for p in c.pids()], work)
        type_keys(callers, callers[:1], opts.keys)
        events = trace.stop()
    finally:
        setup.begin_close()
        setup.close()
    key = lambda call, ev, i: call == "read" and fd_of(_entry_args(ev, i)) == 0  # noqa: E731
    notice = lambda call, ev, i: call == "read" and fd_of(_entry_args(ev, i)) not in (None, 0)  # noqa: E731
    show("floor typer", summary(passes(events.get(writer, []), key, lambda call, args: call == "pwrite64")))
    watched = []
    for r in readers:
        watched += passes(events.get(r, []), notice, lambda call, args: call == "write")
    show("floor watcher", summary(watched))


def _entry_args(events, i):
    """The arguments of the entry that the exit at i ends."""
    call = events[i][2]
    for j in range(i - 1, -1, -1):
        if events[j][1] == "enter" and events[j][2] == call:
            return events[j][3]
    return ""


def door_run(opts, work):
    """The door's pub; with --versus the two builds' nodes in turn, the first
    two nodes typing, one of each build."""
    builds = [opts.bin] + ([opts.versus] if opts.versus else [])
    setup = bench.DoorPub(opts.bin, opts.nodes, opts.output, node_bindirs=builds if opts.versus else None)
    try:
        callers = setup.callers
        bench.settle(callers, 0.5)
        trace = Trace([c.proc.pid for c in callers], work)
        type_keys(callers, callers[:len(builds)], opts.keys)
        events = trace.stop()
    finally:
        setup.begin_close()
        setup.close()
    for k, path in enumerate(builds):
        label = "AB"[k] if opts.versus else "door %s" % opts.output
        show("%s typer" % label, summary(door_passes(events, callers[k].proc.pid, True)))
        watched = []
        for i, c in enumerate(callers[len(builds):], start=len(builds)):
            if i % len(builds) == k:
                watched += door_passes(events, c.proc.pid, False)
        show("%s watcher" % label, summary(watched))
        if opts.versus:
            print("    (%s)" % path)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--bin", required=True, help="build directory with veldon and veldon-db (a release build)")
    ap.add_argument("--versus", help="a second build directory: the two builds on one pub")
    ap.add_argument("--nodes", type=int, default=10)
    ap.add_argument("--keys", type=int, default=150, help="keys each typer types")
    ap.add_argument("--output", default="FULL", choices=["FULL", "LEAN"])
    opts = ap.parse_args()
    if not shutil.which("perf"):
        print("perf is not installed (Debian: linux-perf)", file=sys.stderr)
        return 1
    if opts.versus and opts.nodes < 4:
        print("--versus needs at least 4 nodes: two typers and a watcher of each build", file=sys.stderr)
        return 2
    work = tempfile.mkdtemp(prefix="veldon-passes-")
    try:
        print("%s, ten keys a second, %d nodes; medians in microseconds, each call with its return" %
              ("two typers in turn" if opts.versus else "one typer", opts.nodes))
        if not opts.versus:
            floor_run(opts, work)
        door_run(opts, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
