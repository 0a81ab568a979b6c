#!/usr/bin/env python3
"""The friendly REPL: arithmetic, tracebacks, the line editor's keys, history,
automatic indentation, paste mode, Ctrl-C and leaving it."""
import argparse
import sys

from console_board import Checker, ConsoleBoard

PROMPT = b">>> "


def enter_repl(b):
    if b.read_until(b"Press any key") is None:
        return False
    b.write(b"\r")
    return b.read_until(PROMPT) is not None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--kestrel", required=True)
    k = ap.parse_args().kestrel
    c = Checker()
    b = ConsoleBoard(k, {"code.py": "x = 1\n"})
    try:
        c.check(enter_repl(b), "REPL prompt")
        # (keys typed, text expected before the next prompt)
        cases = [
            ("arithmetic", b"1 + 2\r", b"1 + 2\r\n3\r\n"),
            ("traceback", b"1/0\r", b"Traceback (most recent call last):\r\n  File \"<stdin>\", line 1, in <module>\r\n"
                                    b"ZeroDivisionError: division by zero\r\n"),
            ("name error", b"nope\r", b"NameError: name 'nope' isn't defined\r\n"),
            ("history up runs the last line again", b"\x1b[A\r", b"NameError"),
            ("two up arrows", b"7*6\r8*6\r\x1b[A\x1b[A\r", b"42\r\n"),
            ("left arrow and insert", b"12\x1b[D3\r", b"132\r\n"),
            ("Home and End keys", b"23\x1b[H1\x1b[F4\r", b"1234\r\n"),
            ("Ctrl-A and Ctrl-E on a line", b"5\x01-\x05+1\r", b"-4\r\n"),
            ("backspace", b"99\x7f8\r", b"98\r\n"),
            ("delete key", b"123\x1b[D\x1b[D\x1b[3~\r", b"13\r\n"),
            ("non-ASCII text edited by characters", b"len('\xc3\xa9\xc3\xa9x')\x1b[D\x1b[D\x1b[D\x7f\r", b"2\r\n"),
            ("Ctrl-C abandons the line", b"12\x03", b"\r\n"),
            ("Ctrl-C at the prompt is a byte, not an interrupt", b"\x03", b"\r\n"),
            ("unbalanced input continues", b"(1 +\r2)\r", b"... 2)\r\n3\r\n"),
            ("Ctrl-L clears the screen", b"\x0c", b"\x1b[;H\x1b[2J>>> "),
        ]
        for what, keys, expect in cases:
            b.write(keys)
            got = b.read_until(expect, limit=10)
            c.check(got is not None, what, b.output[b.mark:])
            b.read_until(PROMPT)

        # Automatic indentation after a colon, and the rule for backspace.
        b.write(b"for i in range(2):\r")
        got = b.read_until(b"...     ")
        c.check(got is not None, "continuation prompt with four spaces", got)
        b.write(b"if i:\r")
        got = b.read_until(b"...         ")
        c.check(got is not None, "indentation of eight after a nested colon", got)
        b.write(b"print(i * 10)\r")
        b.read_until(b"...         ")
        b.write(b"\x7f")
        got = b.read_until(b"\x08\x08\x08\x08")
        c.check(got is not None, "backspace after auto-indent moves back four", got)
        # An all-space line keeps the indentation once; the next one has none.
        b.write(b"print(i)\r\r\r\r")
        got = b.read_until(PROMPT)
        c.check(got is not None and b"\r\n0\r\n10\r\n1\r\n" in got, "indented block runs", got)

        # Paste mode: no indentation help, Ctrl-D runs it all.
        b.write(b"\x05")
        got = b.read_until(b"paste mode; Ctrl-C to cancel, Ctrl-D to finish\r\n=== ")
        c.check(got is not None, "paste mode banner", got)
        b.write(b"def f():\r    return 5\r\rprint(f() * 2)\r\x04")
        got = b.read_until(PROMPT)
        c.check(got is not None and b"=== " in got and b"10\r\n" in got, "paste mode runs the text", got)
        b.write(b"\x05x = 1\r\x03")
        got = b.read_until(PROMPT)
        c.check(got is not None, "Ctrl-C cancels paste mode", got)

        # Ctrl-C interrupts running code.
        # Ctrl-C typed before the loop starts is ordinary input (the interrupt
        # character is armed only while code runs), so press it again until the
        # running loop sees one, as a user would.
        b.write(b"while True: pass\r\r")
        b.read_until(b"... \r\n")
        got = None
        for _ in range(12):
            b.write(b"\x03")
            got = b.read_until(PROMPT, limit=5)
            if got is not None:
                break
        c.check(got is not None and b"KeyboardInterrupt" in got, "Ctrl-C interrupts a loop", got)
        b.write(b"input('? ')\r")
        b.read_until(b"? ")
        b.write(b"abc\r")
        got = b.read_until(PROMPT)
        c.check(got is not None and b"'abc'" in got, "input() reads a line", got)

        # Bytes of any kind never break the console: after noise (no Ctrl-D,
        # which would reboot, nor the simulator's own quit key Ctrl-]), the REPL
        # still answers.
        import random
        rng = random.Random(1234)
        # Short bursts: the simulated serial port drops output that the reader
        # does not take in time, as a real one does, and every key of a long
        # line redraws the rest of it.
        for _ in range(8):
            noise = bytes(rng.choice([x for x in range(256) if x not in (4, 0x1D)]) for _ in range(50))
            b.write(noise)
            b.write(b"\x03\x03\x02\x03\r")
            b.write(b"print(6 * 7)\r")
            got = b.read_until(b"42\r\n", limit=30)
            c.check(got is not None, "REPL survives console noise", b.output[-400:])
            b.read_until(PROMPT)

        # sys.exit() leaves for a soft reboot; the main file reruns.
        b.write(b"import sys; sys.exit()\r")
        got = b.read_until(b"Code done running.")
        c.check(got is not None and b"soft reboot" in got, "sys.exit() in the REPL soft-reboots", got)
    finally:
        b.close()

    # sys.exit() in the main file goes straight to the REPL: no wait, no prompt.
    b = ConsoleBoard(k, {"code.py": "import sys\nprint('bye')\nsys.exit()\n"})
    try:
        got = b.read_until(PROMPT)
        c.check(got is not None and b"bye" in got and b"Press any key" not in got, "sys.exit() to the REPL", got)
    finally:
        b.close()
    return c.done()


if __name__ == "__main__":
    sys.exit(main())
