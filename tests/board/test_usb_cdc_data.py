#!/usr/bin/env python3
"""The "Kestrel Data" channel: boot.py enables it, --data pty puts it on a
pseudo-terminal of its own; code.py writes to usb_cdc.data and reads what
the test sends back (raw bytes, no line-ending translation, no interrupt
character), while the console carries only the program's prints. Without
boot.py enabling it, usb_cdc.data is None."""
import argparse
import os
import re
import select
import subprocess
import sys
import tempfile
import time
import tty

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from console_board import Checker, ConsoleBoard  # noqa: E402

BOOT = "import usb_cdc\nusb_cdc.enable(console=True, data=True)\n"

CODE = r'''
import usb_cdc
d = usb_cdc.data
print("data", type(d).__name__, d is not usb_cdc.console, d.connected, d.timeout)
d.write(b"ping\n\x03\xff")
d.timeout = 30
got = d.read(6)
print("got", got, d.in_waiting)
d.timeout = 0.2
print("none", d.read(3), d.timeout)
d.write(got.upper())
d.reset_input_buffer()
print("end")
'''

NO_DATA = 'import usb_cdc\nprint("data is", usb_cdc.data)\n'


def data_path(b):
    """The data channel's pty, from the line the simulator prints after the
    console's."""
    buf = b""
    end = time.monotonic() + 30
    while time.monotonic() < end:
        r, _, _ = select.select([b.proc.stderr], [], [], 0.5)
        if r:
            ch = os.read(b.proc.stderr.fileno(), 1)
            if not ch:
                break
            buf += ch
            m = re.search(rb"data on (\S+)\n", buf)
            if m:
                return m.group(1).decode()
    return None


def read_exactly(fd, n, limit=30):
    out = b""
    end = time.monotonic() + limit
    while len(out) < n and time.monotonic() < end:
        r, _, _ = select.select([fd], [], [], 0.5)
        if r:
            out += os.read(fd, n - len(out))
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--kestrel", required=True)
    k = ap.parse_args().kestrel
    c = Checker()
    b = ConsoleBoard(k, files={"boot.py": BOOT, "code.py": CODE}, args=("--data", "pty"))
    fd = None
    try:
        path = data_path(b)
        c.check(path is not None, "the data channel's pty is announced")
        if path:
            fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
            tty.setraw(fd)
            got = read_exactly(fd, 7)
            c.check(got == b"ping\n\x03\xff", "bytes written to usb_cdc.data arrive unchanged", got)
            # \x03 is plain data here, not a keyboard interrupt.
            os.write(fd, b"ab\x03\ncd")
            echo = read_exactly(fd, 6)
            c.check(echo == b"AB\x03\nCD", "the program reads the test's bytes and echoes them", echo)
        out = b.read_until(b"Code done running.")
        out = (out or b"").decode(errors="replace")
        c.check("data Serial True True None" in out, "usb_cdc.data is a connected Serial of its own", out[-400:])
        c.check("got b'ab\\x03\\ncd' 0" in out, "read returns the raw bytes", out[-400:])
        c.check("none b'' 0.2" in out, "a read times out with what it has", out[-400:])
        c.check("end" in out and "Traceback" not in out and "ping" not in out, "console carries only the prints",
                out[-400:])
    finally:
        if fd is not None:
            os.close(fd)
        b.close()

    # A bad --data: one line, status 2, before any board starts.
    with tempfile.TemporaryDirectory() as tmp:
        for bad in (["--data", "tcp"], ["--data"]):
            r = subprocess.run([k, *bad], cwd=tmp, capture_output=True, stdin=subprocess.DEVNULL, timeout=30)
            lines = r.stderr.decode(errors="replace").strip().splitlines()
            c.check(r.returncode == 2 and len(lines) == 1 and "--data" in lines[0], "%s refused" % bad, lines)
            c.check(not os.path.exists(os.path.join(tmp, "kestrel-flash.bin")), "%s: no board started" % bad)

    b = ConsoleBoard(k, files={"code.py": NO_DATA}, args=("--data", "pty"))
    try:
        out = b.read_until(b"Code done running.")
        c.check(out is not None and b"data is None" in out, "no data channel unless boot.py enables it", out)
    finally:
        b.close()
    return c.done()


if __name__ == "__main__":
    sys.exit(main())
