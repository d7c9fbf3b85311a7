#!/usr/bin/env python3
"""How fast and how cheaply the doors pass a typed key to the other callers.

Starts 2, 5 and 10 nodes of the door on one pub database (remote callers on
pseudo-terminals, as a BBS starts them), and the same numbers of a small C
program pair that does the least the job needs (the floor), writes every
caller's keys from one select loop while a small C stamper per caller stamps
what its terminal receives, and prints side by side: the time
from a key written on A's terminal to the first byte on B's and to B's screen
showing the key, processor time, wake-ups and system calls per node, and the
bytes sent to each caller, in OUTPUT FULL and OUTPUT LEAN. Ends with each
target and PASS or MISS. Figures only: it exits 0 however slow the machine.

The stampers only stamp and pass on what each read returns; the screens are
rebuilt from the stored bytes afterwards with a terminal emulator.
"""

import argparse
import bisect
import math
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
from harness import Pub  # noqa: E402
from rig import (  # noqa: E402
    Caller, compile_c, cpu_ns, DoorPub, fmt, KEY_GAP_NS, LINE_LETTERS, node_numbers, now_ns, pump,
    screen_latencies, settle, spawn, stop, summary, typing_script, wait_for,
)


# ------------------------------------------------------------- the setups


class FloorPub:
    label = "floor"

    def __init__(self, program, count):
        self.root = tempfile.mkdtemp(prefix="veldon-bench-")
        db = os.path.join(self.root, "PUB.DAT")
        with open(db, "wb") as f:
            f.write(bytes(1084 * 10))
        self.callers = []
        for n in node_numbers(count):
            fd, proc = spawn([program, db, str(n)], self.root, dict(os.environ))
            self.callers.append(Caller(n, fd, proc))
        wait_for(self.callers, lambda: all(c.chunks for c in self.callers), "the floor programs")
        settle(self.callers, 0.3)

    def regions(self, observer):
        return {c.node: [c.node] for c in self.callers if c is not observer}

    def begin_close(self):
        for c in self.callers:
            c.hang_up()

    def close(self):
        statuses = stop(self.callers, closed=True)
        shutil.rmtree(self.root, ignore_errors=True)
        return statuses


# ------------------------------------------------------------ measuring


def switches(pid):
    total = 0
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                    total += int(line.split()[1])
    except OSError:
        pass
    return total


class Usage:
    """Processor time and wake-ups of every node over one phase."""

    def __init__(self, callers):
        self.callers = callers
        self.pids = {c.node: c.pids() for c in callers}
        self.t0 = now_ns()
        self.cpu0 = {n: sum(cpu_ns(p) for p in ps) for n, ps in self.pids.items()}
        self.sw0 = {n: sum(switches(p) for p in ps) for n, ps in self.pids.items()}

    def done(self):
        wall = (now_ns() - self.t0) / 1e9
        cpu = [100.0 * (sum(cpu_ns(p) for p in ps) - self.cpu0[n]) / 1e9 / wall for n, ps in self.pids.items()]
        wake = [(sum(switches(p) for p in ps) - self.sw0[n]) / wall for n, ps in self.pids.items()]
        return {"cpu_mean": sum(cpu) / len(cpu), "cpu_max": max(cpu),
                "wake_mean": sum(wake) / len(wake), "wake_max": max(wake)}


def traced(callers, pids, seconds, sends=()):
    """System calls per second of the given processes (strace -c) while pumping."""
    if not shutil.which("strace"):
        return None, None
    handle, out = tempfile.mkstemp(prefix="veldon-strace-")
    os.close(handle)
    argv = ["strace", "-c", "-f", "-q", "-o", out]
    for p in pids:
        argv += ["-p", str(p)]
    tracer = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    settle(callers, 0.3)            # attached by now
    t0 = now_ns()
    pump(callers, t0 + int(seconds * 1e9), sends)
    tracer.send_signal(signal.SIGINT)
    wall = (now_ns() - t0) / 1e9 + 0.3
    settle(callers, 0.2)
    try:
        tracer.wait(timeout=10)
    except subprocess.TimeoutExpired:
        tracer.kill()
        tracer.wait()
    if b"attach:" in tracer.stderr.read():  # not allowed to trace here
        return None, None
    total, top = 0.0, []      # strace writes nothing when there was no call
    try:
        with open(out) as f:
            for line in f:
                parts = line.split()
                if len(parts) < 5 or not parts[0][0].isdigit():
                    continue
                calls = int(parts[3])
                if parts[-1] == "total":
                    total = calls / wall
                else:
                    top.append((calls / wall, parts[-1]))
        os.unlink(out)
    except (OSError, ValueError):
        return None, None
    top.sort(reverse=True)
    return total, top[:4]


def first_byte_latencies(setup, keys):
    out = []
    for obs in setup.callers:
        times = [t for t, _ in obs.chunks]
        for k in keys:
            if k.typer is obs or k.prefix is None:
                continue
            i = bisect.bisect_left(times, k.sent)
            if i < len(times):
                out.append(times[i] - k.sent)
    return summary(out)


def bytes_per_key(setup, keys):
    """Bytes each observer got between one key and the next, for letters and for Enter."""
    letters, enters = [], []
    ordered = sorted(keys, key=lambda k: k.sent)
    for obs in setup.callers:
        for i, k in enumerate(ordered):
            if k.typer is obs:
                continue
            end = ordered[i + 1].sent if i + 1 < len(ordered) else k.sent + KEY_GAP_NS
            (letters if k.prefix is not None else enters).append(obs.bytes_between(k.sent, end))
    mean = lambda v: sum(v) / len(v) if v else None  # noqa: E731
    return {"letter": mean(letters), "enter": mean(enters)}


def measure(setups, opts, trace, rng):
    """Every kind's figures for one node count, the kinds' pubs running at
    once. When typing, each kind's typers type the same keys at the same
    pace (the same letters, the same jitter), each kind a share of a key's
    gap after the kind before it: whatever changes the machine's pace then
    weighs on every kind alike, second by second. The system calls are
    counted one kind at a time (strace slows what it traces)."""
    everybody = [c for setup in setups for c in setup.callers]
    out = [{} for _ in setups]

    # Idle: nobody types.
    start_idx = [{c.node: len(c.chunks) for c in setup.callers} for setup in setups]
    uses = [Usage(setup.callers) for setup in setups]
    t0 = now_ns()
    settle(everybody, opts.idle)
    wall = (now_ns() - t0) / 1e9
    for r, setup, use, idx in zip(out, setups, uses, start_idx):
        r["idle"] = use.done()
        idle_bytes = [sum(len(b) for _, b in c.chunks[idx[c.node]:]) / wall for c in setup.callers]
        r["idle_bytes"] = {"mean": sum(idle_bytes) / len(idle_bytes), "max": max(idle_bytes)}
    if trace:
        for r, setup in zip(out, setups):
            r["sys_idle"] = traced(everybody, setup.callers[0].pids(), opts.trace)

    # One typer: the first node of each pub types, the others watch; with
    # few watchers the typers type longer, so that each median rests on
    # enough keys.
    watchers = len(setups[0].callers) - 1
    count = int(opts.typing * 10)
    one_count = max(count, math.ceil(opts.one_typer_keys / watchers))
    first_chunks, scripts, keys = side_by_side(setups, rng, now_ns() + 100_000_000, one_count, typers=1)
    pump(everybody, keys[-1].due + 500_000_000, keys)
    for r, setup, script, first_chunk in zip(out, setups, scripts, first_chunks):
        r["one_first"] = first_byte_latencies(setup, script)
        r["one_screen"] = screen_latencies(setup, script, first_chunk)
        r["bytes_key"] = bytes_per_key(setup, script)
    settle(everybody, 0.3)

    # Everybody types ten keys a second, each at its own phase.
    first_chunks, scripts, keys = side_by_side(setups, rng, now_ns() + 100_000_000, count)
    uses = [Usage(setup.callers) for setup in setups]
    pump(everybody, keys[-1].due + 20_000_000, keys)
    for r, use in zip(out, uses):
        r["busy"] = use.done()
    settle(everybody, 0.5)
    for r, setup, script, first_chunk in zip(out, setups, scripts, first_chunks):
        r["all_screen"] = screen_latencies(setup, script, first_chunk)

    if trace:
        for r, setup in zip(out, setups):
            _, _, keys = side_by_side([setup], rng, now_ns() + 350_000_000, int(opts.trace * 10))
            r["sys_busy"] = traced(everybody, setup.callers[0].pids(), opts.trace, keys)
            settle(everybody, 0.5)
    return out


def side_by_side(setups, rng, start, count, typers=None):
    """The typing scripts of each pub's first typers (all when None), each
    pub's a share of the gap after the one before, with the same letters
    and jitter; returns where each caller's reads stood, each pub's keys,
    and all keys in the order they are due."""
    state = rng.getstate()
    first_chunks, scripts, keys = [], [], []
    for i, setup in enumerate(setups):
        rng.setstate(state)
        typing = setup.callers[:typers] if typers else setup.callers
        script = []
        for j, c in enumerate(typing):
            script += typing_script(c, start + i * KEY_GAP_NS // len(setups), count, KEY_GAP_NS,
                                    j * 26 // len(setup.callers), rng)
        script.sort(key=lambda k: k.due)
        first_chunks.append({c.node: len(c.chunks) for c in setup.callers})
        scripts.append(script)
        keys += script
    keys.sort(key=lambda k: k.due)
    return first_chunks, scripts, keys


# --------------------------------------------------------------- probing

def output_keyword_known(bindir):
    """Whether the door knows the control-file keyword OUTPUT: a door that
    knows it refuses a value it does not know; one that does not ignores the
    line and starts. A door that takes any value is known by its strings."""
    probe = DoorPub.__new__(DoorPub)
    probe.pub = Pub(bindir, "veldon", key_step_limit=10)
    probe.bindir = probe.pub.bindir
    probe.output = None
    try:
        c = probe.start_node(1, ctl_extra="OUTPUT NOSUCHMODE\r\n")
        try:
            wait_for([c], lambda: c.proc.poll() is not None or "p   r   e   s   s" in c.term.text(),
                     "the probe door", timeout=15)
        except RuntimeError:
            pass
        refused = c.proc.poll() is not None and c.proc.returncode != 0
        if c.proc.poll() is None:
            os.killpg(c.proc.pid, signal.SIGKILL)   # a throwaway pub: no need to end it politely
        stop([c])
    finally:
        probe.pub.close()
    if refused:
        return True
    with open(os.path.join(probe.bindir, "veldon"), "rb") as f:
        image = f.read()
    return b"\0LEAN\0" in image


def build_floor(workdir):
    return compile_c(workdir, "floor_node")


# -------------------------------------------------------------- printing


def print_table(counts, results, lean_known, opts):
    kinds = ["floor", "FULL", "LEAN"]
    head = "%-38s" % ""
    sub = "%-38s" % ""
    for n in counts:
        head += "| %-23s" % ("%d nodes" % n)
        sub += "| %7s %7s %7s " % tuple(kinds)
    print(head.rstrip())
    print(sub.rstrip())
    if not lean_known:
        print("%-38s  LEAN columns: %s" % ("", lean_missing(opts)))

    def row(label, get, spec="%.2f"):
        line = "%-38s" % label
        for n in counts:
            line += "| "
            for kind in kinds:
                res = results.get((kind, n))
                if res is None:
                    cell = "n/a" if kind == "LEAN" and not lean_known else "-"
                else:
                    try:
                        cell = fmt(get(res), spec)
                    except (KeyError, TypeError):
                        cell = "-"
                line += "%7s " % cell
        print(line.rstrip())

    def ratio_row(label, section):
        line = "%-38s" % label
        for n in counts:
            line += "| %7s " % ""
            floor = results.get(("floor", n))
            for kind in kinds[1:]:
                res = results.get((kind, n))
                cell = "n/a" if kind == "LEAN" and not lean_known else "-"
                if res and floor and res[section].get("median") and floor[section].get("median"):
                    cell = "%.2fx" % (res[section]["median"] / floor[section]["median"])
                line += "%7s " % cell
        print(line.rstrip())

    def latency_block(title, section):
        print(title)
        row("  median (ms)", lambda r: r[section]["median"])
        row("  99th percentile (ms)", lambda r: r[section]["p99"])
        row("  maximum (ms)", lambda r: r[section]["max"])
        row("  share over 5 ms (%)", lambda r: r[section]["slow"], "%.1f")
        row("  keys timed / never shown", lambda r: "%d/%d" % (r[section]["n"], r[section].get("lost", 0)), "%s")
        ratio_row("  median, times the floor", section)

    latency_block("one typer: key on A to first byte on B", "one_first")
    latency_block("one typer: key on A to B's screen showing it", "one_screen")
    latency_block("all typing: key on A to B's screen showing it", "all_screen")
    print("processor time per node (% of one core)")
    row("  idle, mean / worst node", lambda r: "%.3f/%.3f" % (r["idle"]["cpu_mean"], r["idle"]["cpu_max"]), "%s")
    row("  all typing, mean / worst node", lambda r: "%.2f/%.2f" % (r["busy"]["cpu_mean"], r["busy"]["cpu_max"]), "%s")
    print("wake-ups per second per node (context switches)")
    row("  idle, mean", lambda r: r["idle"]["wake_mean"], "%.1f")
    row("  all typing, mean", lambda r: r["busy"]["wake_mean"], "%.1f")
    print("system calls per second, first node (strace -c)")
    row("  idle", lambda r: r["sys_idle"][0], "%.1f")
    row("  all typing", lambda r: r["sys_busy"][0], "%.0f")
    print("bytes to each caller")
    row("  per letter typed elsewhere", lambda r: r["bytes_key"]["letter"], "%.1f")
    row("  per Enter typed elsewhere", lambda r: r["bytes_key"]["enter"], "%.1f")
    row("  per idle second, mean", lambda r: r["idle_bytes"]["mean"], "%.1f")
    print()
    print("most frequent system calls per second, first node (idle | all typing):")
    for n in counts:
        for kind in kinds:
            res = results.get((kind, n))
            if not res or "sys_idle" not in res or res["sys_idle"][1] is None:
                continue
            show = lambda top: ", ".join("%s %.0f" % (name, v) for v, name in top) or "none"  # noqa: E731
            print("  %2d nodes %-5s  %s | %s" % (n, kind, show(res["sys_idle"][1]),
                                                show(res["sys_busy"][1] if res.get("sys_busy") else [])))


def lean_missing(opts):
    return "n/a (not measured: --lean no)" if opts.lean == "no" else "n/a (keyword not supported)"


def print_targets(counts, results, lean_known, opts):
    print()
    print("targets (informational)")
    kinds = ["FULL", "LEAN"] if lean_known else ["FULL"]

    def verdict(ok):
        return "PASS" if ok else "MISS"

    for kind in kinds:
        parts = []
        for n in counts:
            res, floor = results.get((kind, n)), results.get(("floor", n))
            for section, what in (("one_screen", "one typer"), ("all_screen", "all typing")):
                m, f = res[section].get("median"), floor[section].get("median")
                if m is None or f is None:
                    continue
                parts.append("%d nodes %s %.2fx %s" % (n, what, m / f, verdict(m <= 1.1 * f)))
        print("  %-4s median key to screen <= 1.1 x floor: %s" % (kind, "; ".join(parts)))
    big = max(counts)
    floor = results.get(("floor", big))
    for kind in kinds:
        res = results.get((kind, big))
        worst, fworst = res["all_screen"].get("max"), floor["all_screen"].get("max")
        lost = res["all_screen"].get("lost", 0)
        if worst is None or fworst is None:
            continue
        ok = worst <= fworst + 20.0 and lost == 0
        print("  %-4s all %d typing, no key over floor's worst + 20 ms: worst %.1f ms vs %.1f + 20 ms%s %s"
              % (kind, big, worst, fworst, ", %d never shown" % lost if lost else "", verdict(ok)))
    for kind in kinds:
        worst = max(results[(kind, n)]["idle"]["cpu_max"] for n in counts)
        print("  %-4s idle CPU < 0.02 %% of a core per node: worst node %.3f %% %s" % (kind, worst, verdict(worst < 0.02)))
    for kind in kinds:
        worst = max(results[(kind, n)]["busy"]["cpu_max"] for n in counts)
        print("  %-4s busy CPU < 0.5 %% of a core per node: worst node %.2f %% %s" % (kind, worst, verdict(worst < 0.5)))
    for kind in kinds:
        parts = []
        for n in counts:
            mine, floor = results[(kind, n)]["busy"]["cpu_mean"], results[("floor", n)]["busy"]["cpu_mean"]
            if floor > 0:
                parts.append("%d nodes %.2f %% vs %.2f %% %s" % (n, mine, floor, verdict(mine <= 1.2 * floor)))
        print("  %-4s busy CPU per node, all typing, <= 1.2 x the floor's: %s" % (kind, "; ".join(parts)))
    if lean_known:
        worst = max(results[("LEAN", n)]["bytes_key"]["letter"] or 0 for n in counts)
        print("  LEAN at most 16 bytes + the new character per letter typed elsewhere: worst %.1f bytes %s"
              % (worst, verdict(worst <= 17.0)))
        worst = max(results[("LEAN", n)]["idle_bytes"]["max"] for n in counts)
        print("  LEAN 0 bytes per idle second: worst caller %.1f %s" % (worst, verdict(worst == 0)))
    else:
        print("  LEAN bytes per key and per idle second: %s" % lean_missing(opts))


def load_average():
    try:
        with open("/proc/loadavg") as f:
            return " ".join(f.read().split()[:3])
    except OSError:
        return "?"


def build_type(bindir):
    try:
        with open(os.path.join(bindir, "CMakeCache.txt")) as f:
            for line in f:
                if line.startswith("CMAKE_BUILD_TYPE:"):
                    return line.split("=", 1)[1].strip() or "none"
    except OSError:
        pass
    return "unknown"


def machine_line(bindir):
    model = "?"
    try:
        for line in open("/proc/cpuinfo"):
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    except OSError:
        pass
    kind = build_type(bindir)
    note = "" if kind == "Release" else " (a %s build, not a release build: its figures are not the door's)" % kind
    return "%s, %d cores, load average %s; doors from %s%s" % (model, os.cpu_count() or 0, load_average(),
                                                              bindir, note)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--bin", required=True, help="build directory with veldon and veldon-db (a release build)")
    ap.add_argument("--quick", action="store_true", help="a fast smoke: two nodes, short phases, no strace")
    ap.add_argument("--nodes", default=None, help="node counts, e.g. 2,5,10")
    ap.add_argument("--lean", choices=["auto", "yes", "no"], default="auto",
                    help="measure OUTPUT LEAN (auto: when the door knows the keyword)")
    ap.add_argument("--no-network", action="store_true",
                    help="leave out the figures of two boards joined through a broker")
    ap.add_argument("--network-seconds", type=float, default=None,
                    help="how long alpha's caller types in the network run (default 30, --quick 1)")
    opts = ap.parse_args()
    counts = [int(x) for x in (opts.nodes or ("2" if opts.quick else "2,5,10")).split(",")]
    if any(n < 2 or n > 10 for n in counts):
        ap.error("node counts are 2 to 10")
    opts.idle = 0.5 if opts.quick else 4.0
    opts.typing = 1.0 if opts.quick else 5.0
    opts.trace = 1.5
    opts.one_typer_keys = 0 if opts.quick else 200   # keys timed per kind with one typer, at least
    if opts.network_seconds is None:
        opts.network_seconds = 1.0 if opts.quick else 30.0
    trace = not opts.quick and shutil.which("strace") is not None

    started = time.time()
    work = tempfile.mkdtemp(prefix="veldon-bench-")
    ended_badly = []
    try:
        floor_program = build_floor(work)
        lean_known = {"yes": True, "no": False}.get(opts.lean)
        if lean_known is None:
            lean_known = output_keyword_known(opts.bin)
        print("VeLDoN Pub Chat benchmark: %s" % machine_line(os.path.abspath(opts.bin)))
        print("each typer: 10 keys a second, lines of %d letters and Enter; times from the key written on "
              "A's terminal" % LINE_LETTERS)
        print("floor: a C writer that pwrites its record per key, a reader woken by inotify that reads "
              "the ten records and writes to its terminal")
        print("the kinds' pubs run side by side: each kind's typers type the same keys, a share of a key's gap "
              "after the kind before")
        print()
        sys.stdout.flush()
        results = {}

        def finish(setup, kind, n):
            for node, status in setup.close().items():
                if kind != "floor" and status != 0:
                    ended_badly.append("%s, %d nodes: the door on node %d ended with status %s"
                                       % (kind, n, node, status))

        kinds = ["floor", "FULL"] + (["LEAN"] if lean_known else [])
        for n in counts:
            setups = []
            try:
                for kind in kinds:
                    if kind == "floor":
                        setups.append(FloorPub(floor_program, n))
                    else:
                        setups.append(DoorPub(opts.bin, n, kind if lean_known else None))
                settle([c for setup in setups for c in setup.callers], 0.5)
                for kind, r in zip(kinds, measure(setups, opts, trace, random.Random(n))):
                    results[(kind, n)] = r
            finally:
                for setup in setups:
                    setup.begin_close()
                for setup, kind in zip(setups, kinds):
                    finish(setup, kind, n)
            print("measured %d nodes (%.0f s so far)" % (n, time.time() - started), file=sys.stderr)
        print_table(counts, results, lean_known, opts)
        print_targets(counts, results, lean_known, opts)
        if not opts.no_network:
            import net_figures
            net, why = net_figures.measure(opts.bin, opts)
            net_figures.print_figures(net, why)
            slow, why = net_figures.measure(opts.bin, opts, delay=0.2)
            net_figures.print_figures(slow, why)
            seated, why = net_figures.measure(opts.bin, opts, seats=True)
            net_figures.print_figures(seated, why)
            at_entry, why = net_figures.measure(opts.bin, opts, seats="any")
            net_figures.print_figures(at_entry, why)
            for res in (net, slow, seated, at_entry):
                if res:
                    ended_badly += res["ended_badly"]
        print()
        print("whole run: %.0f s; load average at the end %s" % (time.time() - started, load_average()))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for line in ended_badly:
        print(line, file=sys.stderr)
    # Slowness never fails the run; a door that crashed does.
    return 1 if ended_badly else 0


if __name__ == "__main__":
    sys.exit(main())
