#!/usr/bin/env python3
"""The kestrel command line and the board's life cycle as seen from outside:
options, the flash file, the log, and leaving the console."""
import argparse
import os
import signal
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from boardlib import Board, Checker  # noqa: E402

FLASH_SIZE = 4 * 1024 * 1024


def run(kestrel, *args, cwd):
    return subprocess.run([kestrel, *args], cwd=cwd, stdin=subprocess.DEVNULL, capture_output=True, timeout=60)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--kestrel", required=True)
    k = ap.parse_args().kestrel
    c = Checker()
    tmp = tempfile.mkdtemp(prefix="kestrel-cli-")

    r = run(k, "--help", cwd=tmp)
    out = r.stdout.decode()
    c.check(r.returncode == 0, "--help exits 0")
    for opt in ("--flash", "--ram", "--log", "--console", "run FILE.py"):
        c.check(opt in out, f"--help describes {opt}")

    # Each bad command line: non-zero exit, one line on stderr, no board started
    # (so no flash file appears in the current directory).
    os.mkdir(os.path.join(tmp, "adir"))
    with open(os.path.join(tmp, "short.bin"), "wb") as f:
        f.write(b"\0" * 1000)
    bad = [
        ["--bogus"],
        ["--ram", "12"],
        ["--ram", "lots"],
        ["--ram"],
        ["--ram", str(1 << 40)],
        ["--flash"],
        ["--flash", "adir"],
        ["--flash", "short.bin"],
        ["--flash", "no/such/dir/f.bin"],
        ["--log", "no/such/dir/log.txt"],
        ["frobnicate"],
        ["--console", "serial"],
    ]
    for args in bad:
        r = run(k, *args, cwd=tmp)
        err = r.stderr.decode().strip()
        c.check(r.returncode != 0, f"{args}: non-zero exit")
        c.check(len(err.splitlines()) == 1, f"{args}: one line of error, got {err!r}")
        c.check(not os.path.exists(os.path.join(tmp, "kestrel-flash.bin")), f"{args}: no board started")
    with open(os.path.join(tmp, "short.bin"), "rb") as f:
        c.check(f.read() == b"\0" * 1000, "a refused flash file is left as it was")

    # A board in a fresh directory makes its flash chip there, erased.
    b = Board(k, "--log", "board.log")
    c.check(b.wait(limit=2) is None, "board keeps running until the console closes")
    flash = os.path.join(b.dir, "kestrel-flash.bin")
    c.check(os.path.exists(flash) and os.path.getsize(flash) == FLASH_SIZE, "4 MiB flash file created in cwd")
    b.write(b"\x1d")  # Ctrl-]
    status = b.wait()
    c.check(status == 0, f"Ctrl-] leaves the board with status 0 (got {status})")
    b.close()
    with open(flash, "rb") as f:
        code = f.read(0x180000)
    c.check(code == b"\xff" * 0x180000, "the code partition stays erased")
    with open(os.path.join(b.dir, "board.log"), "rb") as f:
        log = f.read()
    for line in log.splitlines():
        if line.strip():
            c.check(line not in b.output, f"log line {line!r} kept off the console")

    # The same flash file boots again; SIGINT also ends the board cleanly.
    b2 = Board(k, "--flash", flash)
    c.check(b2.wait(limit=2) is None, "board with an existing flash file runs")
    b2.signal(signal.SIGINT)
    status = b2.wait()
    c.check(status == 0, f"SIGINT ends the board with status 0 (got {status})")
    b2.close()
    c.check(os.path.getsize(flash) == FLASH_SIZE, "flash file keeps its size")

    # End of input is the terminal going away: the board keeps running until
    # a signal ends it.
    p = subprocess.Popen([k, "--flash", flash, "--log", "eof.log"], cwd=tmp, stdin=subprocess.DEVNULL,
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        p.wait(timeout=2)
    except subprocess.TimeoutExpired:
        pass
    c.check(p.poll() is None, "end of input leaves the board running")
    p.send_signal(signal.SIGTERM)
    try:
        status = p.wait(timeout=60)
    except subprocess.TimeoutExpired:
        status = None
        p.kill()
        p.wait()
    c.check(status == 0, f"SIGTERM ends the board with status 0 (got {status})")

    # --console pty: the console is a pseudo-terminal named on stderr; typing
    # Ctrl-] there leaves the board.
    p = subprocess.Popen([k, "--console", "pty", "--log", "pty.log"], cwd=tmp, stdin=subprocess.DEVNULL,
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    try:
        line = p.stderr.readline().decode().strip()
        c.check(line.startswith("kestrel: console on /dev/"), f"pty console is named ({line!r})")
        path = line.rsplit(" ", 1)[-1]
        if os.path.exists(path):
            fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
            c.check(p.poll() is None, "the board runs with nobody on its stdin")
            os.write(fd, b"\x1d")
            try:
                status = p.wait(timeout=60)
            except subprocess.TimeoutExpired:
                status = None
            c.check(status == 0, f"Ctrl-] on the pty leaves the board (got {status})")
            os.close(fd)
    finally:
        if p.poll() is None:
            p.kill()
            p.wait()
    return c.done()


if __name__ == "__main__":
    sys.exit(main())
