#!/usr/bin/env python3
"""Run every benchmark under Kestrel and under CPython, alternating, and report.

For each bench/*.py program: the median wall time of each interpreter over
--repeat runs, their ratio (Kestrel / CPython), the peak memory of each (the heap
high-water mark Kestrel reports with --mem-stats; the maximum resident set size
for CPython), and at the end the geometric mean of the ratios. Each program
prints a checked result; a run whose output differs from CPython's is reported
as a failure instead of a time.

This is a benchmark, not a test: nothing here runs in CI.
"""
import argparse
import glob
import math
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def run_once(cmd, cwd):
    """Run cmd; return (returncode, stdout, stderr, seconds, max RSS in KiB)."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        t0 = time.perf_counter()
        p = subprocess.Popen(cmd, cwd=cwd, stdout=out, stderr=err)
        _, status, usage = os.wait4(p.pid, 0)
        dt = time.perf_counter() - t0
        p.returncode = os.waitstatus_to_exitcode(status)
        out.seek(0)
        err.seek(0)
        return p.returncode, out.read(), err.read(), dt, usage.ru_maxrss


def board_ram_needed(prog):
    """A program whose working set exceeds the board's default RAM says so in a
    header line "# ram: BYTES" among its first lines; others run at the default."""
    with open(prog) as f:
        for _, line in zip(range(10), f):
            m = re.match(r"#\s*ram:\s*(\d+)", line)
            if m:
                return m.group(1)
    return None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--kestrel", default=os.path.join(HERE, "..", "build", "kestrel"))
    ap.add_argument("--python", default="/usr/bin/python3")
    ap.add_argument("--repeat", type=int, default=5)
    ap.add_argument("--ram", default=None, help="board RAM for Kestrel (bytes)")
    ap.add_argument("filter", nargs="*")
    args = ap.parse_args()

    args.kestrel = os.path.abspath(args.kestrel)
    progs = sorted(p for p in glob.glob(os.path.join(HERE, "*.py"))
                   if os.path.basename(p) != "run.py")
    if args.filter:
        progs = [p for p in progs if any(f in os.path.basename(p) for f in args.filter)]
    ratios = []
    slow = []
    print("%-28s %10s %10s %7s %12s %12s" % ("benchmark", "kestrel s", "python s", "ratio", "kestrel peak", "python RSS"))
    for prog in progs:
        name = os.path.basename(prog)[:-3]
        kcmd = [args.kestrel, "run", "--mem-stats"]
        ram = args.ram or board_ram_needed(prog)
        if ram:
            kcmd += ["--ram", ram]
        kcmd.append(prog)
        pcmd = [args.python, prog]
        kt, pt, peak_k, rss_p = [], [], 0, 0
        ok = True
        expected = None
        for _ in range(args.repeat):
            prc, pout, _, dtp, prss = run_once(pcmd, HERE)
            pt.append(dtp)
            rss_p = max(rss_p, prss)
            if expected is None:
                expected = pout
            krc, kout, kerr, dtk, _ = run_once(kcmd, HERE)
            kt.append(dtk)
            m = re.search(rb"heap-peak: (\d+)", kerr)
            if m:
                peak_k = max(peak_k, int(m.group(1)))
            if krc != 0 or kout != expected:
                ok = False
                sys.stderr.write("%s: output differs or failed (exit %d)\n%s\n" % (
                    name, krc, kerr.decode(errors="replace")[-2000:]))
                break
        if not ok:
            print("%-28s %10s" % (name, "FAILED"))
            continue
        mk, mp = statistics.median(kt), statistics.median(pt)
        r = mk / mp
        ratios.append(r)
        if r > 2.0:
            slow.append(name)
        print("%-28s %10.3f %10.3f %7.2f %11dK %11dK" % (name, mk, mp, r, peak_k // 1024, rss_p))
    if ratios:
        gm = math.exp(sum(math.log(r) for r in ratios) / len(ratios))
        print("geometric mean of ratios: %.3f over %d benchmarks" % (gm, len(ratios)))
        print("slower than 2x CPython: %s" % (", ".join(slow) if slow else "none"))


if __name__ == "__main__":
    main()
