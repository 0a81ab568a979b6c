#!/usr/bin/env python3
"""Reloads, next-code requests, Ctrl-C, safe mode, the settings file and the
supervisor and time modules on a booted board."""
import argparse
import sys

from console_board import Checker, ConsoleBoard, run_until_done

RECURSE = ("def f(n):\n    return 0 if n == 0 else 1 + f(n - 1)\n"
           "for d in (10, 20, 40, 80, 160):\n    try:\n        f(d)\n    except RuntimeError:\n"
           "        print('deepest', d // 2)\n        break\n")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--kestrel", required=True)
    k = ap.parse_args().kestrel
    c = Checker()

    # supervisor.reload() reruns at once, with the soft-reboot notice between.
    code = ("import supervisor\nr = supervisor.runtime.run_reason\nprint('reason', r)\n"
            "if r == supervisor.RunReason.STARTUP:\n    supervisor.reload()\n    print('not reached')\n")
    b = ConsoleBoard(k, {"code.py": code})
    try:
        got = b.read_until(b"reason supervisor.RunReason.SUPERVISOR_RELOAD")
        c.check(got is not None and b"reason supervisor.RunReason.STARTUP" in got and b"soft reboot" in got
                and b"Press any key" not in got and b"not reached" not in got, "supervisor.reload()", got)
    finally:
        b.close()

    # Ctrl-C stops a running loop; the title then names the line, file and exception.
    b = ConsoleBoard(k, {"code.py": "print('looping')\nwhile True:\n    pass\n"})
    try:
        b.read_until(b"looping")
        b.write(b"\x03")
        got = b.read_until(b"Press any key")
        c.check(got is not None and b"KeyboardInterrupt" in got, "Ctrl-C in a running loop", got)
        c.check(got is not None and b"\x1b]0;\xf0\x9f\x90\x8d3@code.py KeyboardInterrupt | " in got,
                "status bar after the interrupt", got)
    finally:
        b.close()

    # A request with reload_on_error reruns the failing file; once it succeeds it
    # is dropped and the main file runs again.
    code = ("import supervisor\nprint('main file')\n"
            "supervisor.set_next_code_file('other.py', reload_on_error=True, sticky_on_error=True)\n")
    other = ("import supervisor\ntb = supervisor.get_previous_traceback()\nprint('other, traceback', tb is not None)\n"
             "if tb is None:\n    raise ValueError('first')\nprint(tb.splitlines()[-1])\n")
    b = ConsoleBoard(k, {"code.py": code, "other.py": other})
    try:
        c.check(b.read_until(b"Press any key") is not None, "main file then prompt")
        b.write(b"\x04")
        got = b.read_until(b"Press any key")
        c.check(got is not None and b"other, traceback False" in got and b"ValueError: first" in got
                and b"other, traceback True" in got, "reload_on_error reruns the requested file", got)
        b.write(b"\x04")
        got = b.read_until(b"Press any key")
        c.check(got is not None and b"main file" in got and b"other" not in got,
                "the request is dropped after a success", got)
    finally:
        b.close()

    # Errors in the module's arguments.
    rc, out, _ = run_until_done(k, {"code.py": (
        "import supervisor\n"
        "for args in (('nope.py',), (5,)):\n"
        "    try:\n        supervisor.set_next_code_file(*args)\n"
        "    except Exception as e:\n        print(type(e).__name__)\n"
        "supervisor.set_next_code_file(None)\n"
        "print(supervisor.get_setting('MISSING', 7), supervisor.get_setting('NAME'), supervisor.get_setting('N'))\n"
        "try:\n    supervisor.get_setting('BAD')\nexcept ValueError:\n    print('bad value')\n"
        "t = supervisor.ticks_ms()\nprint(0 <= t < 2**29)\n")},
        )
    c.check(b"ValueError\r\nTypeError\r\n" in out, "set_next_code_file argument errors", out)
    rc, out, _ = run_until_done(k, {"code.py": "import supervisor\nprint(supervisor.get_setting('MISSING', 7), "
                                               "supervisor.get_setting('NAME'), supervisor.get_setting('N'))\n"
                                               "try:\n    supervisor.get_setting('BAD')\nexcept ValueError:\n"
                                               "    print('bad value')\n",
                                    "settings.toml": "garbage line\nNAME = \"caf\\u00e9\"\nN = 0x10 # hex\n"
                                                     "BAD = \"unterminated\n[table]\nLATER = 1\n"})
    c.check("7 café 16\r\nbad value".encode() in out, "settings values through get_setting", out)

    # Settings for the Python stack: a larger stack allows deeper recursion.
    depths = []
    for settings in ("", "KESTREL_PYSTACK_SIZE = 16384\n", "KESTREL_PYSTACK_SIZE = 20000000\n"):
        rc, out, _ = run_until_done(k, {"code.py": RECURSE, "settings.toml": settings})
        depths.append(out.split(b"deepest ")[1].split(b"\r")[0] if b"deepest " in out else out)
    c.check(depths[1] != depths[0] and depths[2] == depths[0], "KESTREL_PYSTACK_SIZE and its fallback", depths)
    rc, out, _ = run_until_done(k, {"code.py": "print('ran')\n", "settings.toml": "KESTREL_HEAP_START_SIZE = 65536\n"})
    c.check(rc == 0 and b"ran" in out, "KESTREL_HEAP_START_SIZE", out)

    # time: sleep, calendar, and Ctrl-C ends a long sleep.
    rc, out, _ = run_until_done(k, {"code.py": (
        "import time\nt0 = time.monotonic_ns()\ntime.sleep(0.05)\nprint(time.monotonic_ns() - t0 >= 50000000)\n"
        "print(tuple(time.localtime(946684800)))\n"
        "print(time.mktime((2020, 2, 30, 0, 0, 0, 0, 0, -1)) == time.mktime((2020, 3, 1, 0, 0, 0, 0, 0, -1)))\n"
        "for f in (lambda: time.time(), lambda: time.sleep(-1), lambda: time.localtime(5)):\n"
        "    try:\n        f()\n    except Exception as e:\n        print(type(e).__name__)\n")})
    c.check(b"True\r\n(2000, 1, 1, 0, 0, 0, 5, 1, -1)\r\nTrue\r\nRuntimeError\r\nValueError\r\nOverflowError\r\n" in out,
            "time module", out)
    b = ConsoleBoard(k, {"code.py": "import time\nprint('sleeping')\ntime.sleep(200)\nprint('woke')\n"})
    try:
        b.read_until(b"sleeping")
        b.write(b"\x03")
        got = b.read_until(b"Press any key")
        c.check(got is not None and b"KeyboardInterrupt" in got and b"woke" not in got, "Ctrl-C ends time.sleep(200)",
                got)
    finally:
        b.close()

    # Safe mode requested through the word kept across a reset.
    request = (0xAD0000AF | (17 << 8)).to_bytes(4, "little") + bytes(12)
    b = ConsoleBoard(k, {"code.py": "print('user code')\n"}, env={"KESTREL_RETAINED": request.hex()})
    try:
        got = b.read_until(b"Press any key")
        c.check(got is not None and b"You are in safe mode because:" in got
                and b"You pressed the reset button during boot." in got
                and b"Running in safe mode! Not running saved code." in got and b"user code" not in got,
                "safe mode from the saved word", got)
        b.write(b"\r")
        b.write(b"print(6 * 7)\r")
        got = b.read_until(b"42\r\n")
        c.check(got is not None, "the REPL works in safe mode", got)
    finally:
        b.close()
    return c.done()


if __name__ == "__main__":
    sys.exit(main())
