#!/usr/bin/env python3
"""The raw REPL and raw paste, byte for byte, and Ctrl-D in raw mode."""
import argparse
import sys

from console_board import Checker, ConsoleBoard

RAW_BANNER = b"raw REPL; CTRL-B to exit\r\n"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--kestrel", required=True)
    k = ap.parse_args().kestrel
    c = Checker()
    b = ConsoleBoard(k, {"code.py": "print('main ran')\n"})
    try:
        b.read_until(b"Press any key")
        b.write(b"\r")
        b.read_until(b">>> ")
        b.write(b"\x01")
        got = b.read_until(RAW_BANNER + b">")
        c.check(got is not None, "Ctrl-A enters the raw REPL", got)
        # (input, exact reply up to and including the next prompt)
        cases = [
            ("print", b"print(1)\x04", b"OK1\r\n\x04\x04>"),
            ("no output", b"x = 2\x04", b"OK\x04\x04>"),
            ("exception", b"1/0\x04", b"OK\x04Traceback (most recent call last):\r\n"
                                      b"  File \"<stdin>\", line 1, in <module>\r\n"
                                      b"ZeroDivisionError: division by zero\r\n\x04>"),
            ("Ctrl-C empties the input", b"garbage\x03print(x)\x04", b"OK2\r\n\x04\x04>"),
            ("Ctrl-A again writes the banner", b"abc\x01print(3)\x04", RAW_BANNER + b"OK3\r\n\x04\x04>"),
            ("raw paste not supported after other bytes", b"\x05B\x01", b"R\x00>"),
        ]
        for what, data, expect in cases:
            b.write(data)
            got = b.read_until(expect, limit=20)
            c.check(got == expect, what, got)

        # Raw paste: the window, a flow-control byte per 128 bytes, 0x04 at the end.
        b.write(b"\x05A\x01")
        got = b.read_until(b"R\x01\x80\x00\x01")
        c.check(got == b"R\x01\x80\x00\x01", "raw paste is supported with a 128-byte window", got)
        src = b"s = 0\n" + b"".join(b"s += %d\n" % i for i in range(60)) + b"print(s)\n"
        sent = 0
        windows = 0
        window = 128
        while sent < len(src):
            n = min(window, len(src) - sent)
            b.write(src[sent:sent + n])
            sent += n
            window -= n
            if window == 0 and sent < len(src):
                got = b.read_until(b"\x01", limit=20)
                c.check(got == b"\x01", "flow-control byte after a full window", got)
                windows += 1
                window = 128
        c.check(windows >= 2, "the source needs several windows")
        b.write(b"\x04")
        expect = b"\x04" + b"%d\r\n" % sum(range(60)) + b"\x04\x04>"
        got = b.read_until(expect)
        c.check(got == b"\x04" + b"%d\r\n" % sum(range(60)) + b"\x04\x04>", "raw paste runs the code", got)

        # Ctrl-C during a raw paste abandons it with a KeyboardInterrupt.
        b.write(b"\x05A\x01")
        b.read_until(b"R\x01\x80\x00\x01")
        b.write(b"x = 1\n\x03")
        got = b.read_until(b"\x04>")
        c.check(got is not None and got.startswith(b"\x04") and b"KeyboardInterrupt" in got, "Ctrl-C ends a paste", got)

        # Ctrl-D on empty input: soft reboot, and the main file does not run in raw mode.
        b.write(b"\x04")
        got = b.read_until(RAW_BANNER + b">")
        c.check(got is not None and got.startswith(b"OK\r\n") and b"soft reboot" in got and b"main ran" not in got,
                "Ctrl-D soft-reboots back to the raw REPL", got)
        b.write(b"\x02")
        got = b.read_until(b">>> ")
        c.check(got is not None and got.startswith(b"\r\n"), "Ctrl-B back to the friendly REPL", got)
    finally:
        b.close()
    return c.done()


if __name__ == "__main__":
    sys.exit(main())
