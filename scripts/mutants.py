#!/usr/bin/env python3
"""Draws mutants at random from the door's and the relay's code (a comparison
flipped, a bound moved by one, a condition's && and || swapped, a result
turned, a statement dropped), builds each in a scratch copy of the checkout,
runs the unit tests against it and then the end-to-end tests against the
mutants the unit tests let live. Prints one line a mutant and the counts.
Not part of the test command: a run takes a while.

    /usr/bin/python3 scripts/mutants.py --seed 7 --count 40 [--no-e2e] [--programs veldon]

The same seed on the same commit draws the same mutants; --shard K/N splits
one sample across N runs side by side."""

import argparse
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FOLDERS = ["kit", "pubdb", "core", "screen", "chat", "actions", "bbs", "door", "relay", "tools"]

SWAPS = [(" < ", " >= "), (" >= ", " < "), (" > ", " <= "), (" <= ", " > "), (" == ", " != "), (" != ", " == "),
         (" && ", " || "), (" || ", " && "), ("return true;", "return false;"), ("return false;", "return true;")]
NUMBER = re.compile(r"(?<![\w.])(\d+)(?![\w.])")
STATEMENT = re.compile(r"^\s+[a-z_][\w.>\-\[\]]*(\(|\s*=\s|\s*\+=|\s*-=|\+\+|--)[^;{}]*;\s*$")
TYPE_START = re.compile(r"^\s+(const|auto|int|bool|double|size_t|uint\w*|std::|static|char|long|unsigned|return\b)")


def code_lines(path):
    """(number, text) of the lines that are code: no comments, preprocessor
    lines or strings-only lines."""
    out = []
    with open(path, encoding="utf-8", errors="replace") as f:
        for i, line in enumerate(f, 1):
            s = line.strip()
            if not s or s.startswith(("//", "#", "*", "/*")):
                continue
            out.append((i, line.rstrip("\n")))
    return out


def sites(root):
    found = []
    for folder in FOLDERS:
        for dirpath, _, files in os.walk(os.path.join(root, folder)):
            for name in sorted(files):
                if not name.endswith(".cpp"):
                    continue
                rel = os.path.relpath(os.path.join(dirpath, name), root)
                for number, line in code_lines(os.path.join(root, rel)):
                    code = line.split("//")[0]
                    if code.count('"') >= 2:
                        # Only what stands outside string literals.
                        code = re.sub(r'"(?:\\.|[^"\\])*"', lambda m: " " * len(m.group(0)), code)
                    for old, new in SWAPS:
                        at = code.find(old)
                        while at >= 0:
                            found.append((rel, number, at, old, new))
                            at = code.find(old, at + 1)
                    if any(op in code for op in (" < ", " <= ", " > ", " >= ", " == ", " != ")):
                        for m in NUMBER.finditer(code):
                            v = int(m.group(1))
                            found.append((rel, number, m.start(), m.group(1), str(v + 1)))
                            if v > 0:
                                found.append((rel, number, m.start(), m.group(1), str(v - 1)))
                    if STATEMENT.match(code) and not TYPE_START.match(code):
                        found.append((rel, number, 0, None, None))
    return found


def apply(root, site):
    rel, number, at, old, new = site
    path = os.path.join(root, rel)
    with open(path, encoding="utf-8", errors="surrogateescape") as f:
        lines = f.readlines()
    before = lines[number - 1]
    if old is None:
        after = re.match(r"^\s*", before).group(0) + ";  // dropped\n"
    else:
        after = before[:at] + new + before[at + len(old):]
    lines[number - 1] = after
    with open(path, "w", encoding="utf-8", errors="surrogateescape") as f:
        f.writelines(lines)
    return before, after


def restore(root, rel):
    subprocess.run(["git", "-C", root, "checkout", "--", rel], check=True)


def run(cmd, cwd, timeout, env=None):
    try:
        p = subprocess.run(cmd, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=timeout, env=env)
        return p.returncode == 0, p.stdout.decode("utf-8", "replace")
    except subprocess.TimeoutExpired:
        return False, "timed out"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--count", type=int, default=40)
    ap.add_argument("--no-e2e", action="store_true")
    ap.add_argument("--programs", default="veldon,veldon-ra,veldon-ra-notice,veldon-pcb")
    ap.add_argument("--keep", help="scratch directory to use and keep")
    ap.add_argument("--commit", default="HEAD", help="the commit to mutate (default: HEAD)")
    ap.add_argument("--shard", default="0/1",
                    help="K/N: take only the K-th of every N of the sample's draws (runs side by side, each with its "
                         "own --keep directory, share one sample)")
    args = ap.parse_args()

    work = args.keep or tempfile.mkdtemp(prefix="veldon-mutants-")
    if not os.path.isdir(os.path.join(work, ".git")):
        subprocess.run(["git", "clone", "-q", "--shared", ROOT, work], check=True)
        subprocess.run(["git", "-C", work, "checkout", "-q", "--detach", args.commit], check=True)
    head = subprocess.run(["git", "-C", work, "rev-parse", "--short", "HEAD"], capture_output=True, text=True).stdout
    build = os.path.join(work, "build-mutants")
    env = dict(os.environ, ASAN_OPTIONS="detect_leaks=1:abort_on_error=1",
               UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1")
    jobs = str(os.cpu_count() or 2)
    subprocess.run(["cmake", "-S", work, "-B", build, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Debug",
                    "-DVELDON_SANITIZE=ON"], check=True, stdout=subprocess.DEVNULL)
    ok, out = run(["cmake", "--build", build, "-j", jobs], work, 1800)
    if not ok:
        sys.exit("the unmutated tree does not build:\n" + out[-3000:])
    ok, out = run(["ctest", "--test-dir", build, "-j", jobs], work, 1800, env)
    if not ok:
        sys.exit("the unmutated tree fails its unit tests:\n" + out[-3000:])
    if not args.no_e2e:
        # The browser test's xterm.js, as the test command installs it: without
        # it that test fails for every mutant, which would count as kills.
        ok, out = run(["bash", os.path.join(work, "scripts/browser_deps.sh"), os.path.join(build, "browser")], work,
                      600)
        if not ok:
            sys.exit("xterm.js for the browser test could not be installed:\n" + out[-3000:])

    rng = random.Random(args.seed)
    pool = sites(work)
    rng.shuffle(pool)
    print("commit %s, seed %d: %d mutation sites" % (head.strip(), args.seed, len(pool)), flush=True)
    shard, shards = (int(x) for x in args.shard.split("/"))
    results = []
    stillborn = 0
    for index, site in enumerate(pool):
        if shards > 1:
            # A shard takes its share of the first draws; a draw that does not
            # compile is not replaced (said in the count).
            if index >= args.count:
                break
            if index % shards != shard:
                continue
        elif len(results) >= args.count:
            break
        before, after = apply(work, site)
        built, _ = run(["cmake", "--build", build, "-j", jobs], work, 1800)
        if not built:
            stillborn += 1
            restore(work, site[0])
            continue
        passed, out = run(["ctest", "--test-dir", build, "-j", jobs, "--stop-on-failure", "--timeout", "120"], work,
                          1800, env)
        verdict = "survived unit" if passed else "killed by unit"
        # What killed it: a kill by a test that also fails unmutated (a flaky
        # one on a loaded machine) is no kill; the names let one look.
        by = re.findall(r"\d+ - (\S+) \((?:Failed|Timeout|SEGFAULT|Subprocess aborted)\)", out)
        if passed and not args.no_e2e:
            e2e_ok, out = run(["/usr/bin/python3", os.path.join(work, "tests/e2e/run_e2e.py"), "--bin", build,
                               "--programs", args.programs], work, 3600, env)
            verdict = "SURVIVED" if e2e_ok else "killed by e2e"
            by = re.findall(r"^FAIL (\S+ \[\S+\])", out, re.M)
        results.append((site, before.strip(), after.strip(), verdict))
        print("%-14s %s:%d  %s  ->  %s%s" % (verdict, site[0], site[1], before.strip()[:70], after.strip()[:70],
                                            "  (by " + ", ".join(by[:3]) + ")" if by else ""), flush=True)
        restore(work, site[0])
    counts = {}
    for r in results:
        counts[r[3]] = counts.get(r[3], 0) + 1
    print("%d mutants (%d more did not compile): %s" % (
        len(results), stillborn, ", ".join("%s %d" % kv for kv in sorted(counts.items()))))
    if not args.keep:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
