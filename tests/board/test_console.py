#!/usr/bin/env python3
"""Console streams on a booted board: getpass, sys.stdin, usb_cdc, and
disabling the console from boot.py."""
import argparse
import sys

from console_board import Checker, ConsoleBoard, run_until_done


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--kestrel", required=True)
    k = ap.parse_args().kestrel
    c = Checker()
    code = ("import getpass, usb_cdc, sys\n"
            "print(usb_cdc.console is not None, usb_cdc.data)\n"
            "p = getpass.getpass()\nprint('got', repr(p))\n"
            "try:\n    getpass.getpass('again: ')\nexcept EOFError:\n    print('eof')\n"
            "print(repr(sys.stdin.read(3)))\n"
            "sys.stdout.write('bare\\nline\\n')\n"
            "usb_cdc.console.write(b'direct')\n")
    b = ConsoleBoard(k, {"code.py": code})
    try:
        got = b.read_until(b"Password: ")
        c.check(got is not None and b"True None\r\n" in got, "usb_cdc.console and data", got)
        # Backspace edits, Ctrl-D after typing is ignored, nothing is echoed.
        b.write(b"se\x7fecret\x04x\r")
        got = b.read_until(b"again: ")
        c.check(got == b"\r\ngot 'secretx'\r\nagain: ", "getpass reads without echo", got)
        b.write(b"\x04")
        got = b.read_until(b"eof\r\n")
        c.check(got == b"eof\r\n", "Ctrl-D first raises EOFError", got)
        b.write(b"a\rb")
        got = b.read_until(b"Code done")
        c.check(got is not None and b"'a\\nb'\r\n" in got, "sys.stdin.read turns CR into LF", got)
        c.check(got is not None and b"bare\r\nline\r\ndirect" in got, "stdout newline translation", got)
    finally:
        b.close()

    # A console disabled in boot.py leaves usb_cdc.console None and the
    # program's output off the console.
    rc, out, d = run_until_done(k, {"boot.py": "import usb_cdc\nusb_cdc.disable()\n",
                                    "code.py": "import usb_cdc, sys\nprint('hidden')\n"
                                               "sys.exit(7 if usb_cdc.console is None else 1)\n"})
    c.check(rc == 7 and b"hidden" not in out, "console disabled in boot.py", (rc, out))
    return c.done()


if __name__ == "__main__":
    sys.exit(main())
