#!/usr/bin/env python3
"""Random console streams: a few hundred seeded chunks of printable text,
UTF-8 fragments (some cut in the middle of a character), escape sequences,
Ctrl-A..Ctrl-E, raw-paste openings, paste mode and short programs, sent to
the REPL. Every few chunks a recovery sequence (Ctrl-C, Ctrl-B, Enter) must
bring the board back to a prompt that answers print(6*7) with 42, whatever
mode or half-typed state the chunks left it in. First, one fixed case: a
paste longer than the console's queue, typed while a program runs, must not
hold back the Ctrl-C behind it.

--seed picks another stream and --chunks its length (the defaults are
fixed, so every CI run sends the same bytes); a failure prints the seed and
the chunks since the last good recovery."""
import argparse
import os
import random
import select
import sys
import time

from console_board import Checker, ConsoleBoard

CHUNKS = 800
RECOVER_EVERY = 6
RECOVERY = b"\x03\x02\r"
PROBE = b"print(6*7)\r"
ANSWER = b"\r\n42\r\n>>> "
QUIT = b"\x1d"  # Ctrl-] ends the simulator

ESCAPES = [b"\x1b[A", b"\x1b[B", b"\x1b[C", b"\x1b[D", b"\x1b[H", b"\x1b[F", b"\x1b[3~", b"\x1b[1~",
           b"\x1b[4~", b"\x1bOH", b"\x1bOF", b"\x1b[", b"\x1b", b"\x1b[99", b"\x1b[1;5C", b"\x1b[200~"]
SNIPPETS = [b"print(1)\r", b"x = 5\r", b"for i in range(2):\r", b"if 1:\r", b"def f():\r", b"  pass\r",
            b"while 1: pass\r", b"input()\r", b"import sys\r", b"sys.\t", b"pri\t", b"(1,\r", b"'''\r",
            b"[1, 2\r", b"1/0\r", b"raise SystemExit\r", b"\x7f\x7f\x08", b"\r", b"\r\r"]
TEXTS = ["é", "€", "😀", "日本", "ß"]


def chunk(rng):
    kind = rng.randrange(9)
    if kind == 0:  # printable text
        return bytes(rng.randrange(32, 127) for _ in range(rng.randrange(1, 24)))
    if kind == 1:  # UTF-8, whole or cut short
        data = rng.choice(TEXTS).encode()
        return data if rng.random() < 0.6 else data[:rng.randrange(1, len(data) + 1)]
    if kind == 2:
        return rng.choice(ESCAPES)
    if kind == 3:  # control bytes 1..5
        return bytes([rng.randrange(1, 6)])
    if kind == 4:  # raw REPL then raw paste, with or without a program
        body = rng.choice([b"", b"print(2)\n", bytes(rng.randrange(32, 127) for _ in range(rng.randrange(200)))])
        return b"\x01\x05A\x01" + body + (b"\x04" if rng.random() < 0.5 else b"")
    if kind == 5:  # paste mode
        return b"\x05" + rng.choice(SNIPPETS) + rng.choice([b"\x04", b"\x03", b""])
    if kind == 6:  # raw REPL program
        return b"\x01" + rng.choice(SNIPPETS).rstrip(b"\r") + rng.choice([b"\x04", b""])
    if kind == 7:
        return rng.choice(SNIPPETS)
    # Any byte but Ctrl-], the simulator's quit key.
    return bytes(rng.randrange(0, 256) for _ in range(rng.randrange(1, 12))).replace(QUIT, b"")


def send(b, data):
    """Writes data while reading what the board sends, so neither side of
    the terminal fills up and blocks the other."""
    while data:
        r, w, _ = select.select([b.fd], [b.fd], [], 5)
        if r:
            b.output += os.read(b.fd, 4096)
        if w:
            n = os.write(b.fd, data[:256])
            data = data[n:]
        if not r and not w:
            raise RuntimeError("console neither readable nor writable")


def recover(b):
    """The recovery sequence then the probe; a few attempts, since a soft
    reload started by a chunk can swallow the first one."""
    for _ in range(4):
        send(b, RECOVERY)
        b.mark = len(b.output)
        send(b, PROBE)
        if b.read_until(ANSWER, limit=4) is not None:
            return True
        if b.proc.poll() is not None:
            return False
    return False


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--kestrel", required=True)
    ap.add_argument("--seed", type=int, default=20261220)
    ap.add_argument("--chunks", type=int, default=CHUNKS)
    args = ap.parse_args()
    c = Checker()
    rng = random.Random(args.seed)
    b = ConsoleBoard(args.kestrel, {"code.py": "pass\n"})
    start = time.monotonic()
    try:
        c.check(b.read_until(b"Press any key") is not None, "boot message")
        send(b, b"\r")
        c.check(b.read_until(b">>> ") is not None, "first prompt")
        # A paste longer than the console's queue, typed while a program
        # runs and reads nothing, must not hold back the Ctrl-C behind it.
        send(b, b"while 1: pass\r\r")
        b.read_until(b"while 1: pass\r\n")
        send(b, b"x = 1 # " + b"y" * 2000 + b"\r")
        b.mark = len(b.output)
        send(b, b"\x03")
        got = b.read_until(b"KeyboardInterrupt", limit=10)
        c.check(got is not None, "Ctrl-C behind a long paste interrupts the program", b.output[-300:])
        c.check(recover(b), "prompt after the interrupted paste")
        recent = []
        for i in range(args.chunks):
            data = chunk(rng)
            recent.append(data)
            send(b, data)
            if (i + 1) % RECOVER_EVERY == 0 or i + 1 == args.chunks:
                ok = recover(b)
                c.check(ok, "prompt answers after chunk %d (seed %d)" % (i, args.seed),
                        {"chunks": recent, "tail": b.output[-400:]})
                if not ok:
                    break
                recent = []
        c.check(b.proc.poll() is None, "board still running")
    finally:
        err = b.close()
    elapsed = time.monotonic() - start
    print("console fuzz: %d chunks in %.1f s" % (args.chunks, elapsed))
    for word in ("AddressSanitizer", "runtime error:", "FATAL"):
        c.check(word not in err, "no %s report" % word, err[-2000:])
    return c.done()


if __name__ == "__main__":
    sys.exit(main())
