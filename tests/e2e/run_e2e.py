#!/usr/bin/env python3
"""End-to-end tests: the real programs, several nodes on one pub database,
each caller on a pseudo-terminal, screens read through pyte. Every
tests/e2e/test_*.py file adds its scenarios with common.test."""

import argparse
import concurrent.futures
import glob
import importlib
import os
import sys
import traceback

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from common import TESTS  # noqa: E402

for path in sorted(glob.glob(os.path.join(HERE, "test_*.py"))):
    importlib.import_module(os.path.splitext(os.path.basename(path))[0])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    ap.add_argument("--programs", default="veldon,veldon-ra,veldon-ra-notice,veldon-pcb")
    ap.add_argument("-k", default="")
    args = ap.parse_args()
    jobs = []
    for program in args.programs.split(","):
        for fn in TESTS:
            if args.k in fn.__name__ and (fn.programs is None or program in fn.programs):
                jobs.append((fn, program))
    passed = failed = 0
    # Each test mostly waits (the doors pause 5 seconds as they end), so run
    # a few at a time, but not so many that a small machine falls behind.
    with concurrent.futures.ThreadPoolExecutor(max_workers=min(6, max(2, (os.cpu_count() or 2)))) as pool:
        futures = {pool.submit(fn, args.bin, program): (fn.__name__, program) for fn, program in jobs}
        for fut in concurrent.futures.as_completed(futures):
            name, program = futures[fut]
            try:
                fut.result()
                passed += 1
                print("PASS %s [%s]" % (name, program), flush=True)
            except Exception:
                failed += 1
                print("FAIL %s [%s]" % (name, program), flush=True)
                traceback.print_exc()
    print("e2e: %d passed, %d failed" % (passed, failed))
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
