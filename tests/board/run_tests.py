#!/usr/bin/env python3
"""Whole-board tests: runs every tests/board/test_*.py against build/kestrel.

Each test file is a program taking --kestrel PATH; it exits 0 when all its
cases pass and prints what failed otherwise. Files run one after another so
that their boards do not compete for the terminal or the time limits.
"""
import argparse
import os
import subprocess
import sys


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--kestrel", required=True)
    ap.add_argument("names", nargs="*", help="test files to run (default: all)")
    args = ap.parse_args()
    here = os.path.dirname(os.path.abspath(__file__))
    files = sorted(f for f in os.listdir(here) if f.startswith("test_") and f.endswith(".py"))
    if args.names:
        files = [f for f in files if any(n in f for n in args.names)]
    failed = []
    for f in files:
        r = subprocess.run([sys.executable, os.path.join(here, f), "--kestrel", os.path.abspath(args.kestrel)])
        print(("PASS " if r.returncode == 0 else "FAIL ") + f, flush=True)
        if r.returncode != 0:
            failed.append(f)
    print(f"{len(files)} board test files, {len(failed)} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
