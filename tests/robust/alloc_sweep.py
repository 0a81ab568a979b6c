#!/usr/bin/env python3
"""Allocation-failure sweep: run Python programs with their n-th heap
allocation failing and check that each run ends in success or a Python
exception (normally MemoryError), never in a crash, a hang or a damaged heap.

`kestrel run` fails the n-th allocation when KESTREL_FAIL_ALLOC=n is set; when
the program makes fewer than n allocations it prints "alloc-fail: not reached"
on standard error. After the program ends the heap is collected and checked,
so a corrupted heap shows up as a fatal heap fault.

For each program the sweep first finds its allocation count N (doubling, then
bisection), then runs it for every n in 1..N, or, with --sample K, for K
values of n spread over 1..N (the first ones, evenly spaced ones and a few
chosen by a fixed seed, so a run is repeatable).

Usage: alloc_sweep.py --kestrel PATH [--sample K] [--filter REGEX] [-j N]
                      [--timeout S] [--max-programs M] [-v] [PROGRAM...]
With no PROGRAM, the programs are those of tests/py and tests/robust.
"""
import argparse
import concurrent.futures
import os
import random
import re
import signal
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
TESTS = os.path.dirname(HERE)

# Signs of a fault in the firmware rather than a Python-level failure.
FAULT_MARKERS = (
    "AddressSanitizer", "UndefinedBehaviorSanitizer", "runtime error:", "LeakSanitizer",
    "FATAL", "fatal error", "heap fault", "gc fault", "Segmentation fault", "Aborted",
    "assertion", "Assertion", "gc: ",
)
EXC_LINE = re.compile(r"^([A-Za-z_][A-Za-z0-9_.]*(Error|Exception|Exit|Interrupt|Iteration))\b")


def find_programs(names, pattern):
    if names:
        progs = [os.path.abspath(n) for n in names]
    else:
        progs = []
        for top in (os.path.join(TESTS, "py"), HERE):
            for root, dirs, files in os.walk(top):
                dirs.sort()
                if os.path.basename(root) == "repro":
                    continue
                for f in sorted(files):
                    if f.endswith(".py") and os.path.exists(os.path.join(root, f[:-3] + ".exp")):
                        progs.append(os.path.join(root, f))
    if pattern:
        rx = re.compile(pattern)
        progs = [p for p in progs if rx.search(os.path.relpath(p, TESTS))]
    return progs


def headers(path):
    """The program's own environment headers and whether it needs Ctrl-C."""
    env = dict(os.environ)
    interactive = False
    with open(path, encoding="utf-8", errors="replace") as f:
        for _, line in zip(range(10), f):
            m = re.match(r"#\s*env:\s*([A-Z_][A-Z0-9_]*)=(\S*)", line)
            if m:
                env[m.group(1)] = m.group(2)
            if re.match(r"#\s*sigint-after:", line):
                interactive = True
    return env, interactive


class Run:
    __slots__ = ("status", "stdout", "stderr", "timed_out")

    def __init__(self, status, stdout, stderr, timed_out):
        self.status = status
        self.stdout = stdout
        self.stderr = stderr
        self.timed_out = timed_out

    @property
    def reached(self):
        return "alloc-fail: not reached" not in self.stderr


def run(kestrel, path, env, n, timeout):
    env = dict(env)
    if n:
        env["KESTREL_FAIL_ALLOC"] = str(n)
    else:
        env.pop("KESTREL_FAIL_ALLOC", None)
    cmd = [kestrel, "--log", os.devnull, "run", os.path.basename(path)]
    try:
        p = subprocess.run(cmd, cwd=os.path.dirname(path), env=env, stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout)
    except subprocess.TimeoutExpired as e:
        return Run(None, e.stdout or b"", (e.stderr or b"").decode("utf-8", "replace"), True)
    return Run(p.returncode, p.stdout, p.stderr.decode("utf-8", "replace"), False)


def verdict(r):
    """None when the run ended soundly, else a description of the fault."""
    if r.timed_out:
        return "hang (timed out)"
    if r.status < 0:
        return "killed by signal %s" % signal.Signals(-r.status).name
    for m in FAULT_MARKERS:
        if m in r.stderr:
            return "fault reported: %s" % m
    if r.status == 0:
        return None
    lines = [l for l in r.stderr.splitlines() if l and not l.startswith("Init heap")]
    lines = [l for l in lines if not l.startswith("alloc-fail:")]
    if lines and EXC_LINE.match(lines[-1]):
        return None
    # Uncaught exceptions of the program's own classes.
    if r.status == 1 and ("Traceback (most recent call last):" in r.stderr or
                          (lines and re.match(r"^[A-Za-z_][A-Za-z0-9_.]*(: |$)", lines[-1]))):
        return None
    if r.status in (1, 2) and "MemoryError" in r.stderr:
        return None
    # A program that exits with its own status (sys.exit) is sound too.
    if r.status > 0 and not lines:
        return None
    return "exit status %d without a Python exception: %s" % (r.status, " | ".join(lines[-3:]))


def alloc_count(kestrel, path, env, timeout, cap):
    """The smallest n whose failure is never reached, minus one (capped)."""
    lo, hi = 0, 1
    while hi <= cap:
        r = run(kestrel, path, env, hi, timeout)
        if not r.reached:
            break
        lo, hi = hi, hi * 2
    else:
        return cap
    while hi - lo > 1:
        mid = (lo + hi) // 2
        if run(kestrel, path, env, mid, timeout).reached:
            lo = mid
        else:
            hi = mid
    return lo


def points(count, sample, seed):
    if sample is None or count <= sample:
        return list(range(1, count + 1))
    chosen = set(range(1, min(count, sample // 4) + 1))
    steps = sample // 2
    for i in range(steps):
        chosen.add(1 + (count - 1) * i // max(1, steps - 1))
    rng = random.Random(seed)
    while len(chosen) < sample:
        chosen.add(rng.randint(1, count))
    return sorted(chosen)


def sweep(kestrel, path, args):
    env, interactive = headers(path)
    rel = os.path.relpath(path, TESTS)
    if interactive:
        return rel, 0, 0, [], "skipped (needs Ctrl-C)"
    base = run(kestrel, path, env, 0, args.timeout)
    if base.timed_out or (base.status is not None and base.status < 0):
        return rel, 0, 0, [], "skipped (fails without injection)"
    count = alloc_count(kestrel, path, env, args.timeout, args.cap)
    faults = []
    ns = points(count, args.sample, rel)
    for n in ns:
        r = run(kestrel, path, env, n, args.timeout)
        v = verdict(r)
        if v is not None:
            faults.append((n, v, r.stderr[-2000:]))
            if len(faults) >= 3:
                break
    return rel, count, len(ns), faults, None


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--kestrel", required=True)
    ap.add_argument("--sample", type=int, help="runs per program (default: every n)")
    ap.add_argument("--filter", help="only programs whose path (relative to tests/) matches")
    ap.add_argument("--max-programs", type=int, help="take this many programs spread over the list")
    ap.add_argument("--cap", type=int, default=1 << 20, help="largest allocation count searched")
    ap.add_argument("-j", "--jobs", type=int, default=os.cpu_count() or 2)
    ap.add_argument("--timeout", type=float, default=60.0, help="seconds per run")
    ap.add_argument("-v", "--verbose", action="store_true")
    ap.add_argument("programs", nargs="*")
    args = ap.parse_args()

    kestrel = os.path.abspath(args.kestrel)
    if not os.access(kestrel, os.X_OK):
        print("alloc_sweep: no kestrel executable at %s" % kestrel, file=sys.stderr)
        return 2
    progs = find_programs(args.programs, args.filter)
    if args.max_programs and len(progs) > args.max_programs:
        step = len(progs) / args.max_programs
        progs = [progs[int(i * step)] for i in range(args.max_programs)]
    if not progs:
        print("alloc_sweep: no programs found", file=sys.stderr)
        return 2

    bad = 0
    total = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        for rel, count, runs, faults, note in pool.map(lambda p: sweep(kestrel, p, args), progs):
            total += runs
            if note:
                if args.verbose:
                    print("%-50s %s" % (rel, note))
                continue
            if faults:
                bad += 1
                print("FAIL %s (%d allocations)" % (rel, count))
                for n, v, err in faults:
                    print("  KESTREL_FAIL_ALLOC=%d: %s" % (n, v))
                    for line in err.splitlines()[-12:]:
                        print("    " + line)
            elif args.verbose:
                print("ok   %-50s %d allocations, %d runs" % (rel, count, runs))
    print("alloc_sweep: %d programs, %d runs, %d with faults" % (len(progs), total, bad))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
