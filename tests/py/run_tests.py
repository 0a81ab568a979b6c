#!/usr/bin/env python3
"""Run the Python test programs through `kestrel run` and compare their output.

Every tests/py/<area>/*.py that has an .exp file beside it is a test; .py files
without one are helper modules that tests import. A test passes when its
standard output, followed by a line "[exit N]" when the exit status N is not 0,
equals the .exp file.

A test may set environment variables for its run with header lines in its
first ten lines:   # env: KESTREL_PYSTACK_SIZE=8192
When a .err file is beside the test, standard error must equal it too (for
tracebacks). A header "# sigint-after: TEXT" sends SIGINT (Ctrl-C) each time the
program prints a line TEXT, the way a user interrupts a running program.

Usage: run_tests.py --kestrel PATH [--filter REGEX] [-j N] [--timeout S]
                    [--stress] [--keep-going] [-v] [TEST...]
"""
import argparse
import concurrent.futures
import difflib
import os
import re
import signal
import subprocess
import sys
import threading

HERE = os.path.dirname(os.path.abspath(__file__))


def find_tests(names, pattern):
    if names:
        tests = [os.path.abspath(n) for n in names]
    else:
        tests = []
        for root, dirs, files in os.walk(HERE):
            dirs.sort()
            if root == HERE:
                continue
            for f in sorted(files):
                if f.endswith(".py") and os.path.exists(os.path.join(root, f[:-3] + ".exp")):
                    tests.append(os.path.join(root, f))
    if pattern:
        rx = re.compile(pattern)
        tests = [t for t in tests if rx.search(os.path.relpath(t, HERE))]
    return tests


def test_headers(path):
    """Returns (environment, sigint trigger line or None)."""
    env = dict(os.environ)
    sigint_after = None
    with open(path, encoding="utf-8", errors="replace") as f:
        for _, line in zip(range(10), f):
            m = re.match(r"#\s*env:\s*([A-Z_][A-Z0-9_]*)=(\S*)", line)
            if m:
                env[m.group(1)] = m.group(2)
            m = re.match(r"#\s*sigint-after:\s*(.*\S)", line)
            if m:
                sigint_after = m.group(1)
    return env, sigint_after


def run_with_sigint(cmd, cwd, env, trigger, timeout):
    """Runs cmd, sends SIGINT after it printed the trigger line."""
    proc = subprocess.Popen(cmd, cwd=cwd, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)
    timer = threading.Timer(timeout, proc.kill)
    timer.start()
    try:
        out = b""
        for line in proc.stdout:
            out += line
            if line.decode(errors="replace").rstrip("\n") == trigger:
                proc.send_signal(signal.SIGINT)
        rest, err = proc.communicate()
        return out + rest, err, proc.returncode, not timer.is_alive()
    finally:
        timer.cancel()


def output_with_status(stdout, status):
    text = stdout.decode("utf-8", errors="replace")
    if status != 0:
        if text and not text.endswith("\n"):
            text += "\n"
        text += "[exit %d]\n" % status
    return text


def read_expected(path):
    """Returns (expected stdout, expected stderr or None) of the test at path, or None when it has no .exp."""
    try:
        with open(path[:-3] + ".exp", encoding="utf-8", errors="replace") as f:
            expected = f.read()
    except OSError:
        return None
    err_path = path[:-3] + ".err"
    expected_err = None
    if os.path.exists(err_path):
        with open(err_path, encoding="utf-8", errors="replace") as f:
            expected_err = f.read()
    return expected, expected_err


def execute(cmd, cwd, env, sigint_after, timeout):
    """Runs one program; returns (stdout, stderr bytes, status), or None when it timed out."""
    if sigint_after is not None:
        stdout, stderr_b, status, timed_out = run_with_sigint(cmd, cwd, env, sigint_after, timeout)
        return None if timed_out else (stdout, stderr_b, status)
    try:
        proc = subprocess.run(cmd, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, env=env, timeout=timeout)
    except subprocess.TimeoutExpired:
        return None
    return proc.stdout, proc.stderr, proc.returncode


def compare(expected, expected_err, stdout, stderr, status):
    """Checks a finished run against the expected texts; returns (ok, detail)."""
    if status < 0:
        return False, "killed by signal %d\n%s" % (-status, stderr[-3000:])
    got = output_with_status(stdout, status)
    problems = []
    if got != expected:
        problems.append("".join(difflib.unified_diff(expected.splitlines(True), got.splitlines(True),
                                                     "expected", "got"))[-6000:])
    if expected_err is not None and stderr != expected_err:
        problems.append("".join(difflib.unified_diff(expected_err.splitlines(True), stderr.splitlines(True),
                                                     "expected stderr", "got stderr"))[-6000:])
    if not problems:
        return True, ""
    if expected_err is None and stderr:
        problems.append("--- stderr ---\n" + stderr[-3000:])
    return False, "\n".join(problems)


def run_one(kestrel, path, timeout):
    """Returns (ok, detail)."""
    texts = read_expected(path)
    if texts is None:
        return False, "missing %s" % os.path.relpath(path[:-3] + ".exp", HERE)
    env, sigint_after = test_headers(path)
    # The RTOS log (printk) is not part of a program's output.
    cmd = [kestrel, "--log", os.devnull, "run", os.path.basename(path)]
    result = execute(cmd, os.path.dirname(path), env, sigint_after, timeout)
    if result is None:
        return False, "timed out after %d s" % timeout
    stdout, stderr_b, status = result
    return compare(texts[0], texts[1], stdout, stderr_b.decode(errors="replace"), status)


def run_all(tests, run, jobs, verbose, what="tests"):
    """Runs run(test) -> (ok, detail) for every test in parallel, reports, returns the exit status."""
    failed = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, jobs)) as pool:
        futures = {pool.submit(run, t): t for t in tests}
        for fut in concurrent.futures.as_completed(futures):
            t = futures[fut]
            ok, detail = fut.result()
            name = os.path.relpath(t, HERE)
            if ok:
                if verbose:
                    print("pass  %s" % name)
            else:
                failed.append(name)
                print("FAIL  %s\n%s" % (name, detail))
    print("%d %s, %d failed" % (len(tests), what, len(failed)))
    for name in sorted(failed):
        print("  failed: %s" % name)
    return 1 if failed else 0


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--kestrel", default=os.path.join(HERE, "..", "..", "build", "kestrel"))
    ap.add_argument("--filter", help="run only tests whose path (relative to tests/py) matches")
    ap.add_argument("-j", "--jobs", type=int, default=os.cpu_count() or 2)
    ap.add_argument("--timeout", type=float, default=60.0, help="seconds per test")
    ap.add_argument("--stress", action="store_true",
                    help="the binary is a collector-stress or sanitizer build: allow ten times the time")
    ap.add_argument("-v", "--verbose", action="store_true")
    ap.add_argument("tests", nargs="*")
    args = ap.parse_args()

    kestrel = os.path.abspath(args.kestrel)
    if not os.access(kestrel, os.X_OK):
        print("run_tests: no kestrel executable at %s" % kestrel, file=sys.stderr)
        return 2
    timeout = args.timeout * (10 if args.stress else 1)
    tests = find_tests(args.tests, args.filter)
    if not tests:
        print("run_tests: no tests found", file=sys.stderr)
        return 2

    return run_all(tests, lambda t: run_one(kestrel, t, timeout), args.jobs, args.verbose)


if __name__ == "__main__":
    sys.exit(main())
