#!/usr/bin/env python3
"""Benchmarks: runs each bench/*.py with `kestrel run` and reports the best of
a few wall-clock times (and CPython's, for scale). Speed is measured only here,
never in tests.

Usage: run.py --kestrel PATH [--repeat N] [NAME...]
"""
import argparse
import os
import subprocess
import sys
import time


def best_time(cmd, repeat):
    best = None
    for _ in range(repeat):
        t0 = time.perf_counter()
        r = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        t = time.perf_counter() - t0
        if r.returncode != 0:
            return None, r.stderr.decode(errors="replace").strip().splitlines()[-1:]
        best = t if best is None or t < best else best
    return best, None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--kestrel", required=True)
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("names", nargs="*")
    args = ap.parse_args()
    here = os.path.dirname(os.path.abspath(__file__))
    files = sorted(f for f in os.listdir(here) if f.endswith(".py") and f != "run.py")
    if args.names:
        files = [f for f in files if any(n in f for n in args.names)]
    if not files:
        print("no benchmarks")
        return 0
    print(f"{'benchmark':30} {'kestrel s':>10} {'cpython s':>10}")
    status = 0
    for f in files:
        path = os.path.join(here, f)
        k, err = best_time([args.kestrel, "run", path], args.repeat)
        c, _ = best_time(["/usr/bin/python3", path], args.repeat)
        if k is None:
            status = 1
            print(f"{f:30} {'failed':>10}  {err}")
            continue
        print(f"{f:30} {k:10.3f} {c if c is not None else float('nan'):10.3f}")
    return status


if __name__ == "__main__":
    sys.exit(main())
