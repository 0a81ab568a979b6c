#!/usr/bin/env python3
"""Console input longer than the heap: the REPL against a line longer than the
heap, a raw-REPL program longer than the heap and deeply nested source; each
ends in an error message and a fresh prompt, in time (editing a long line
costs the same per key as a short one). Input sent faster than the board
reads it is held back by the console's flow control, never dropped, so the
Enter after a long line always arrives."""
import argparse
import sys

from console_board import Checker, ConsoleBoard

PROMPT = b">>> "


def answers(b, c, what):
    b.write(b"print(6 * 7)\r")
    c.check(b.read_until(b"42\r\n", limit=30) is not None and b.read_until(PROMPT, limit=30) is not None,
            "board answers after " + what)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--kestrel", required=True)
    k = ap.parse_args().kestrel
    c = Checker()
    b = ConsoleBoard(k, {"code.py": "x = 1\n"})
    try:
        c.check(b.read_until(b"Press any key") is not None, "board boots")
        b.write(b"\r")
        c.check(b.read_until(PROMPT) is not None, "REPL prompt")

        # A line of 600 KB: more than the whole heap. Sent in pieces, as a
        # terminal would, so the console's buffers see it arrive over time.
        line = b"x = '" + b"a" * (600 * 1024) + b"'"
        for i in range(0, len(line), 4096):
            b.write(line[i:i + 4096])
        b.write(b"\r")
        c.check(b.read_until(PROMPT, limit=60) is not None, "prompt after the long line")
        answers(b, c, "a line longer than the heap")

        b.write(b"(" * 5000 + b"1" + b")" * 5000 + b"\r")
        c.check(b.read_until(PROMPT, limit=60) is not None, "prompt after deep nesting")
        answers(b, c, "deeply nested source")

        # Raw REPL: Ctrl-A, a program longer than the heap, Ctrl-D.
        b.write(b"\x01")
        c.check(b.read_until(b"raw REPL; CTRL-B to exit\r\n>") is not None, "raw REPL")
        prog = b"y = b'" + b"z" * (600 * 1024) + b"'\n"
        for i in range(0, len(prog), 4096):
            b.write(prog[i:i + 4096])
        b.write(b"\x04")
        reply = b.read_until(b"\x04>", limit=60)
        c.check(reply is not None and reply.startswith(b"OK\x04") and b"MemoryError" in reply,
                "raw REPL answers the long program with MemoryError in its framing", reply and reply[-200:])
        b.write(b"print(6 * 7)\x04")
        c.check(b.read_until(b"42", limit=30) is not None, "raw REPL answers after it")
        b.read_until(b"\x04>", limit=30)
        b.write(b"\x02")
        c.check(b.read_until(PROMPT, limit=30) is not None, "back to the friendly REPL")
        answers(b, c, "the raw REPL")
    finally:
        err = b.close()
    if c.done():
        print(err[-2000:])
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
