#!/usr/bin/env python3
"""Where a busy door's instructions go: the benchmark's all-typing phase with
the first node under callgrind.

Starts the nodes as bench.py does, runs the first one under valgrind's
callgrind with instrumentation off, turns it on for the phase in which every
caller types ten keys a second, and prints the functions that took the
largest shares of the door's instructions, with the instructions per key
that reached the node (its own and the others'). Instruction counts do not
depend on the machine's load, so two builds can be compared on a busy
machine. Needs valgrind; figures only.

    python3 bench/profile.py --bin build-bench [--nodes 10] [--output FULL|LEAN]
"""

import argparse
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import bench  # noqa: E402


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--bin", required=True)
    ap.add_argument("--nodes", type=int, default=10)
    ap.add_argument("--output", default="FULL", choices=["FULL", "LEAN"])
    ap.add_argument("--seconds", type=float, default=10.0, help="length of the typing phase")
    ap.add_argument("--top", type=int, default=25)
    ap.add_argument("--keep", help="keep the callgrind output file here")
    opts = ap.parse_args()
    if not shutil.which("valgrind"):
        print("valgrind is not installed", file=sys.stderr)
        return 1

    work = tempfile.mkdtemp(prefix="veldon-profile-")
    out = os.path.join(work, "callgrind.out")
    first = bench.node_numbers(opts.nodes)[0]
    plain_spawn = bench.spawn

    def spawn(argv, cwd, env):
        if os.path.basename(cwd) == "node%d" % first:
            argv = ["valgrind", "--tool=callgrind", "--instr-atstart=no", "--callgrind-out-file=" + out] + argv
        return plain_spawn(argv, cwd, env)

    bench.spawn = spawn
    setup = bench.DoorPub(opts.bin, opts.nodes, opts.output)
    try:
        callers = setup.callers
        profiled = callers[0]
        target = profiled.proc.pid
        bench.settle(callers, 2.0)
        rng = random.Random(1)
        count = int(opts.seconds * 10)
        start = bench.now_ns() + 100_000_000
        keys = []
        for i, c in enumerate(callers):
            keys += bench.typing_script(c, start, count, bench.KEY_GAP_NS, i * 26 // len(callers), rng)
        keys.sort(key=lambda k: k.due)
        subprocess.run(["callgrind_control", "-i", "on", str(target)], check=True, stdout=subprocess.DEVNULL)
        bench.pump(callers, keys[-1].due + 300_000_000, keys)
        subprocess.run(["callgrind_control", "-d", str(target)], check=True, stdout=subprocess.DEVNULL)
        subprocess.run(["callgrind_control", "-i", "off", str(target)], check=True, stdout=subprocess.DEVNULL)
        dumps = sorted(f for f in os.listdir(work) if f.startswith("callgrind.out"))
        dump = os.path.join(work, dumps[-1])
        # Wait until the dump is written whole.
        for _ in range(50):
            if os.path.getsize(dump) > 0:
                break
            time.sleep(0.1)
        time.sleep(0.5)
        if opts.keep:
            shutil.copy(dump, opts.keep)
        report = subprocess.run(["callgrind_annotate", "--inclusive=no", dump], check=True,
                                capture_output=True, text=True).stdout
        total = None
        rows = []
        for line in report.splitlines():
            parts = line.split()
            if not parts:
                continue
            if "PROGRAM TOTALS" in line:
                total = int(parts[0].replace(",", ""))
            elif total and parts[0][0].isdigit() and len(parts) >= 3 and parts[1].startswith("("):
                rows.append((int(parts[0].replace(",", "")), " ".join(parts[2:])))
        keys_seen = sum(1 for k in keys)
        print("callgrind, node %d of %d, OUTPUT %s, %d keys typed in the pub (%d on this node)"
              % (first, opts.nodes, opts.output, keys_seen, sum(1 for k in keys if k.typer is profiled)))
        print("instructions: %d, per key typed anywhere: %.0f" % (total or 0, (total or 0) / max(1, keys_seen)))
        for ir, name in rows[:opts.top]:
            print("%6.2f %%  %12d  %s" % (100.0 * ir / total, ir, name[:110]))
    finally:
        setup.begin_close()
        setup.close()
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
