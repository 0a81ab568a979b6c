#!/usr/bin/env python3
"""The run loop: boot_out.txt, which file runs, the messages around its output,
the wait with its prompt, and --until-done results."""
import argparse
import os
import sys

from console_board import FLASH, Checker, ConsoleBoard, drive_file, run_until_done

BANNER_START = b"Brindle Kestrel "


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--kestrel", required=True)
    k = ap.parse_args().kestrel
    c = Checker()

    # --until-done: the exit status is the program's result.
    cases = [
        ("plain end", "print('hi')\n", 0, b"hi\r\n"),
        ("uncaught exception", "print('a')\nraise ValueError('bad')\n", 1, b"ValueError: bad\r\n"),
        ("sys.exit code", "import sys\nsys.exit(3)\n", 3, b"Code done running."),
        ("sys.exit text", "import sys\nsys.exit('bye')\n", 1, b"bye\r\n"),
        ("exit value with the reload bit", "import sys\nsys.exit(0x800)\n", 0, b"Code done running."),
    ]
    for what, code, status, text in cases:
        rc, out, _ = run_until_done(k, {"code.py": code})
        c.check(rc == status, "--until-done status: " + what, (rc, out))
        c.check(text in out, "--until-done output: " + what, out)
        c.check(b"code.py output:\r\n" in out, "--until-done introduces the output: " + what, out)

    # File precedence: code.txt before code.py; double extensions as a fallback.
    rc, out, _ = run_until_done(k, {"code.py": "print('from py')\n", "code.txt": "print('from txt')\n"})
    c.check(b"from txt" in out and b"from py" not in out, "code.txt runs before code.py", out)
    rc, out, _ = run_until_done(k, {"code.py": None, "code.py.txt": "print('doubled')\n"})
    c.check(b"doubled" in out and b"two extensions" in out, "double-extension fallback and warning", out)
    rc, out, _ = run_until_done(k, {"code.py": None, "main.py": "print('main')\n"})
    c.check(b"main.py output:" in out and b"main\r\n" in out, "main.py runs when there is no code file", out)

    # boot_out.txt: banner, board id, boot.py's output; written only when it changes.
    rc, out, d = run_until_done(k, {"boot.py": "print('booting')\n", "code.py": "pass\n"})
    boot = drive_file(k, d, "boot_out.txt")
    c.check(boot.startswith(BANNER_START), "boot_out.txt starts with the banner", boot)
    c.check(b"\nBoard ID:raspberrypi_rpi_pico2_zephyr\n" in boot, "boot_out.txt has the board id", boot)
    c.check(b"boot.py output:\nbooting\n" in boot, "boot_out.txt has boot.py's output", boot)
    c.check(b"booting" not in out, "boot output does not reach the console", out)
    with open(os.path.join(d, FLASH), "rb") as f:
        before = f.read()
    # A second boot with the same output leaves the file (and so the flash) alone.
    import subprocess
    subprocess.run([k, "--until-done", "--log", "board.log"], cwd=d, capture_output=True, timeout=60)
    with open(os.path.join(d, FLASH), "rb") as f:
        c.check(f.read() == before, "unchanged boot_out.txt is not rewritten")

    # A long boot output is cut at the limit with the truncation notice.
    rc, out, d = run_until_done(k, {"boot.py": "for i in range(100):\n    print('line', i)\n"})
    boot = drive_file(k, d, "boot_out.txt")
    c.check(len(boot) <= 513 and boot.endswith(b"\n") and b"truncated" in boot, "boot output truncated", boot)

    # The board itself: prompt after the program, any key enters the REPL.
    b = ConsoleBoard(k, {"code.py": "print('hello board')\n"})
    try:
        got = b.read_until(b"Code done running.")
        c.check(got is not None and b"code.py output:\r\n" in got and b"hello board\r\n" in got,
                "output and end message", got)
        got = b.read_until(b"Press any key to enter the REPL. Use CTRL-D to reload.")
        c.check(got is not None, "press-any-key prompt")
        b.write(b"x")
        got = b.read_until(b">>> ")
        c.check(got is not None and BANNER_START in got, "a key enters the REPL with the banner", got)
        b.write(b"\x04")
        got = b.read_until(b"Code done running.")
        c.check(got is not None and b"soft reboot" in got and b"hello board" in got,
                "Ctrl-D at the prompt soft-reboots and reruns", got)
        got = b.read_until(b"Press any key")
        b.write(b"\x04")
        got = b.read_until(b"hello board")
        c.check(got is not None, "Ctrl-D in the wait reruns the main file")
    finally:
        b.close()

    # No main file at all: end message and prompt still come; the title says done.
    b = ConsoleBoard(k, {"code.py": None})
    try:
        got = b.read_until(b"Press any key")
        c.check(got is not None and b"Code done running." in got and b"output:" not in got,
                "no main file: end message and prompt", got)
        c.check(got is not None and b"\x1b]0;\xf0\x9f\x90\x8dDone | " in b.output, "status bar shows done", b.output)
    finally:
        b.close()
    return c.done()


if __name__ == "__main__":
    sys.exit(main())
