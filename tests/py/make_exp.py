#!/usr/bin/env python3
"""Write the .exp file of test programs from CPython's output.

Usage: make_exp.py TEST.py...

Runs each file with /usr/bin/python3 in its own directory and writes its
standard output, plus a line "[exit N]" when the exit status N is not 0 (the
form tests/py/run_tests.py compares). Only for programs whose behaviour
matches CPython; a file whose first ten lines contain "# exp: by hand" keeps
its hand-written .exp and is skipped.
"""
import os
import subprocess
import sys

PYTHON = "/usr/bin/python3"


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    status = 0
    for path in sys.argv[1:]:
        path = os.path.abspath(path)
        with open(path, encoding="utf-8", errors="replace") as f:
            head = [line for _, line in zip(range(10), f)]
        if any("# exp: by hand" in line for line in head):
            print("skip  %s (hand-written .exp)" % path)
            continue
        proc = subprocess.run([PYTHON, os.path.basename(path)], cwd=os.path.dirname(path),
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
        text = proc.stdout.decode("utf-8", errors="replace")
        if proc.returncode != 0:
            if text and not text.endswith("\n"):
                text += "\n"
            text += "[exit %d]\n" % proc.returncode
        with open(path[:-3] + ".exp", "w", encoding="utf-8") as f:
            f.write(text)
        print("wrote %s" % (path[:-3] + ".exp"))
    return status


if __name__ == "__main__":
    sys.exit(main())
