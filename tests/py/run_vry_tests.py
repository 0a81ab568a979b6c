#!/usr/bin/env python3
"""Run the Python test programs a second time, from compiled module files.

Every directory holding tests is mirrored into a scratch directory where each
.py file is replaced by the .vry file kestrel-cross makes of it (other files
are copied as they are). A test then runs through a one-line driver that
imports its compiled module, and its output must equal the same .exp (and
.err) file as in the source run.

Each test gets its own copy of its directory's mirror, where the test itself
is compiled as module "_vry_test_" beside its source (so that listing the
directory still shows it), and a one-line driver imports it. Two things the
driver cannot hide are evened out: the test's first line gets a leading
`__name__ = "__main__"` (on the same line, so line numbers do not move), and
the driver's own frame is dropped from tracebacks before they are compared.
Tests that need to be the interpreter's own main module (`import __main__`)
are listed in SOURCE_ONLY and run from source.

A source file the compiler rejects (a test of compile errors at import) is
kept as source, so the test still checks what it checked before.

Usage: run_vry_tests.py --kestrel PATH --cross PATH [--filter REGEX] [-j N]
                        [--timeout S] [--stress] [-v] [TEST...]
"""
import argparse
import concurrent.futures
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import run_tests  # noqa: E402

DRIVER_PREFIX = "_vry_main_"
TEST_MODULE = "_vry_test_"
COMPOUND = ("def ", "class ", "if ", "for ", "while ", "try:", "with ", "async ", "@")

# Tests that only mean something as the main module itself.
SOURCE_ONLY = {
    "modules/module_getattr.py": "imports __main__",
}


def as_main_source(text):
    """The test's source with __name__ set to "__main__" on its first line."""
    first, nl, rest = text.partition(b"\n")
    stripped = first.strip()
    if stripped == b"" or stripped.startswith(b"#"):
        return b'__name__ = "__main__"  ' + first + nl + rest
    if first.startswith(b" ") or first.startswith(b"\t") or first.decode(errors="replace").startswith(COMPOUND):
        return text
    return b'__name__ = "__main__"; ' + first + nl + rest


def board_name(rel):
    """The name the importer gives a module file at rel (relative to the run directory)."""
    if rel.startswith("lib/"):
        return "/" + rel
    return rel


def compile_one(cross, src, dst, source_name, as_main=False):
    """Compiles src to dst; returns False when the compiler rejects it."""
    if as_main:
        with open(src, "rb") as f:
            text = as_main_source(f.read())
        src = dst[:-4] + "-main.py"
        with open(src, "wb") as f:
            f.write(text)
    try:
        proc = subprocess.run([cross, src, "-o", dst, "-s", source_name], stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=120)
    finally:
        if as_main:
            os.unlink(src)
    return proc.returncode == 0


def mirror_dir(cross, src_dir, dst_dir):
    """Mirrors src_dir into dst_dir with every .py compiled; returns the names kept as source."""
    kept = []
    for root, dirs, files in os.walk(src_dir):
        # Scratch directories that tests make and remove (possibly while
        # another run of the suite is going on) are not part of the tree.
        dirs[:] = sorted(d for d in dirs if not (d.startswith("_") and d.endswith("scratch")))
        rel_root = os.path.relpath(root, src_dir)
        out_root = os.path.normpath(os.path.join(dst_dir, rel_root))
        os.makedirs(out_root, exist_ok=True)
        for name in sorted(files):
            src = os.path.join(root, name)
            rel = os.path.normpath(os.path.join(rel_root, name))
            if name.endswith(".py"):
                dst = os.path.join(out_root, name[:-3] + ".vry")
                if not compile_one(cross, src, dst, board_name(rel)):
                    shutil.copy2(src, os.path.join(out_root, name))
                    kept.append(rel)
            else:
                shutil.copy2(src, os.path.join(out_root, name))
    return kept


def drop_driver_frames(stderr):
    lines = stderr.splitlines(True)
    return "".join(l for l in lines if not l.startswith('  File "%s' % DRIVER_PREFIX))


def run_one(kestrel, cross, test, mirror, timeout):
    """Returns (ok, detail)."""
    expected, expected_err = run_tests.read_expected(test)
    env, sigint_after = run_tests.test_headers(test)
    name = os.path.basename(test)[:-3]
    run_dir = tempfile.mkdtemp(prefix=name + "-", dir=os.path.dirname(mirror))
    shutil.rmtree(run_dir)
    shutil.copytree(mirror, run_dir, symlinks=True)
    if os.path.exists(os.path.join(run_dir, name + ".py")) or os.path.relpath(test, HERE) in SOURCE_ONLY:
        driver = name + ".py"  # run from source
        shutil.copy2(test, os.path.join(run_dir, driver))
    else:
        if not compile_one(cross, test, os.path.join(run_dir, TEST_MODULE + ".vry"), name + ".py", True):
            return False, "kestrel-cross rejects the test with its first line changed"
        os.unlink(os.path.join(run_dir, name + ".vry"))
        shutil.copy2(test, os.path.join(run_dir, name + ".py"))
        driver = DRIVER_PREFIX + ".py"
        with open(os.path.join(run_dir, driver), "w") as f:
            f.write("import sys; sys.argv[0] = %r; import %s\n" % (name + ".py", TEST_MODULE))
    cmd = [kestrel, "--log", os.devnull, "run", driver]
    result = run_tests.execute(cmd, run_dir, env, sigint_after, timeout)
    if result is None:
        return False, "timed out after %d s" % timeout
    stdout, stderr_b, status = result
    stderr = drop_driver_frames(stderr_b.decode(errors="replace"))
    return run_tests.compare(expected, expected_err, stdout, stderr, status)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--kestrel", default=os.path.join(HERE, "..", "..", "build", "kestrel"))
    ap.add_argument("--cross", default=None, help="kestrel-cross (default: beside --kestrel)")
    ap.add_argument("--filter", help="run only tests whose path (relative to tests/py) matches")
    ap.add_argument("-j", "--jobs", type=int, default=os.cpu_count() or 2)
    ap.add_argument("--timeout", type=float, default=60.0, help="seconds per test")
    ap.add_argument("--stress", action="store_true", help="a collector-stress or sanitizer build: ten times the time")
    ap.add_argument("-v", "--verbose", action="store_true")
    ap.add_argument("tests", nargs="*")
    args = ap.parse_args()

    kestrel = os.path.abspath(args.kestrel)
    cross = os.path.abspath(args.cross or os.path.join(os.path.dirname(kestrel), "kestrel-cross"))
    for exe in (kestrel, cross):
        if not os.access(exe, os.X_OK):
            print("run_vry_tests: no executable at %s" % exe, file=sys.stderr)
            return 2
    timeout = args.timeout * (10 if args.stress else 1)
    tests = run_tests.find_tests(args.tests, args.filter)
    if not tests:
        print("run_vry_tests: no tests found", file=sys.stderr)
        return 2

    scratch = tempfile.mkdtemp(prefix="kestrel-vry-")
    try:
        by_dir = {}
        for t in tests:
            by_dir.setdefault(os.path.dirname(t), []).append(os.path.basename(t))
        mirrors = {}
        kept_all = []
        with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
            futs = {}
            for i, (d, names) in enumerate(sorted(by_dir.items())):
                mirrors[d] = os.path.join(scratch, "%d_%s" % (i, os.path.basename(d)))
                futs[pool.submit(mirror_dir, cross, d, mirrors[d])] = d
            for fut in concurrent.futures.as_completed(futs):
                d = futs[fut]
                kept_all += [os.path.relpath(os.path.join(d, k), HERE) for k in fut.result()]
        if args.verbose:
            for k in sorted(kept_all):
                print("source  %s (the compiler rejects it)" % k)

        status = run_tests.run_all(tests, lambda t: run_one(kestrel, cross, t, mirrors[os.path.dirname(t)], timeout),
                                   args.jobs, args.verbose, "tests from compiled modules")
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    return status


if __name__ == "__main__":
    sys.exit(main())
