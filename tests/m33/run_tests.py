#!/usr/bin/env python3
"""Run the Python test programs on the firmware's Cortex-M33 build under QEMU.

The emulated board (qemu-system-arm -M mps2-an505) boots the image once; the
runner enters the raw REPL on its serial console and sends each program there
(Ctrl-A raw mode, the source, Ctrl-D; the board answers "OK", the output, 0x04,
the traceback, 0x04 and the prompt ">"), with a soft reboot (Ctrl-D on an
empty input) between programs so that each gets a fresh interpreter. Output is
compared with the same .exp/.err files as the host runner (tests/py), whose
comparison this runner uses. Every wait is bounded; a program that overruns
its time or a board that stops (a fault ends the emulator through
semihosting with a non-zero status) fails that program, and the next one gets
a new board.

Programs that need what this build or the raw REPL cannot give are skipped
with their reason printed (see SKIP and skip_reason); programs known to print
something else on this board run and are reported apart (see DIFFERS).

Usage: run_tests.py [--elf build-m33/kestrel-m33.elf] [--qemu qemu-system-arm]
                    [-j N] [--timeout S] [--filter REGEX] [-v] [TEST...]
"""
import argparse
import importlib.util
import os
import re
import select
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
PY_TESTS = os.path.join(ROOT, "tests", "py")
# The host runner's expected-output logic, loaded under a name of its own (this
# file has the same name).
_spec = importlib.util.spec_from_file_location("kestrel_py_runner", os.path.join(PY_TESTS, "run_tests.py"))
host_runner = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(host_runner)

BOOT_LIMIT = 60.0  # seconds for the board to reach the REPL
RAW_BANNER = b"raw REPL; CTRL-B to exit\r\n>"

# Programs skipped by name (path relative to tests/), each with its reason.
SKIP = {
    "py/basics/exits.py": "SystemExit codes end the raw REPL with a soft reboot; the board reports no exit status",
    "py/builtins/input_eof.py": "reads the console to its end; a serial console has no end",
    "py/modules/console_streams.py": "reads the console to its end; a serial console has no end",
    "py/vry": "imports compiled module files from the test's directory (needs files on the drive)",
    "py/storage/hostdir.py": "tests the host's directory filesystem of `kestrel run`",
    "py/storage/os_misc.py": "reads settings.toml from the test's directory (needs files on the drive)",
    "py/storage/import_vfsfat.py": "lists the test's own directory at / (needs files on the drive)",
    "py/storage/vfsfat_ramdisk.py": "lists the test's own directory at / (needs files on the drive)",
    "py/display": "display stack left out of this build (no display hardware on the machine)",
    "py/hardware": "pins and buses left out of this build (the machine has no such hardware)",
}

# Programs whose output on this board is known to differ from the host's, with
# the reason. They run and their result is shown, but a difference does not
# fail the run (a pass is reported, so the entry can be dropped).
DIFFERS = {
    "py/numbers/float_ops.py": "newlib's single-precision maths functions differ from glibc's "
                               "in the last digits of the complex power (-8) ** (1 / 3)",
    "py/classes/finaliser.py": "the collector scans the stack conservatively: on this core a stale word keeps "
                               "the failing finaliser's object alive one collection longer, so its message "
                               "comes later",
}

# Built-in modules this build leaves out, and why.
MODULES_LEFT_OUT = {
    "zlib": "zlib has no bare-metal Arm package in Debian",
    "hashlib": "mbedtls has no bare-metal Arm package in Debian",
    "aesio": "mbedtls has no bare-metal Arm package in Debian",
}
for _m in ("board", "digitalio", "busio", "rotaryio", "sdcardio", "brindle_bus_device", "microcontroller"):
    MODULES_LEFT_OUT[_m] = "the machine has none of the RP2350's pins or buses"
for _m in ("displayio", "busdisplay", "fourwire", "i2cdisplaybus", "epaperdisplay", "framebufferio",
           "sharpdisplay", "terminalio", "fontio", "lvfontio", "vectorio", "bitmaptools", "bitmapfilter",
           "gifio", "jpegio", "tilepalettemapper"):
    MODULES_LEFT_OUT[_m] = "display stack left out (no display hardware on the machine)"

IMPORT_RX = re.compile(r"^\s*(?:import|from)\s+([A-Za-z_][A-Za-z0-9_]*)", re.M)
# Programs that use files only on volumes they make themselves (in RAM).
OWN_VOLUME = {"py/storage/vfsfat_mkfs_heap.py"}
FILE_RX = re.compile(r"\bopen\(|\bos\.(?:listdir|stat|remove|mkdir|rmdir|rename|chdir|getcwd|ilistdir|statvfs)\b")


def skip_reason(path):
    """Why this program cannot run on the emulated board, or None."""
    rel = os.path.relpath(path, os.path.join(ROOT, "tests"))
    for prefix, reason in SKIP.items():
        if rel == prefix or rel.startswith(prefix + "/"):
            return reason
    with open(path, encoding="utf-8", errors="replace") as f:
        src = f.read()
    for _, line in zip(range(10), src.splitlines()):
        m = re.match(r"#\s*env:\s*([A-Z_][A-Z0-9_]*)=", line)
        if m:
            return "sets %s, which the board reads only from settings.toml on its drive" % m.group(1)
    here = os.path.dirname(path)
    for name in IMPORT_RX.findall(src):
        if name in MODULES_LEFT_OUT:
            return "needs module %s: %s" % (name, MODULES_LEFT_OUT[name])
        if os.path.exists(os.path.join(here, name + ".py")) or os.path.isdir(os.path.join(here, name)):
            return "imports %s from the test's directory (needs files on the drive)" % name
    if FILE_RX.search(src) and rel not in OWN_VOLUME:
        return "uses files, which would have to be on the board's drive"
    return None


class BoardGone(Exception):
    pass


class Board:
    """One emulated board with its console on the emulator's stdin/stdout and
    its RTOS log (semihosting) in a file."""

    def __init__(self, qemu, elf):
        self.log = tempfile.NamedTemporaryFile(prefix="kestrel-m33-", suffix=".log", delete=False)
        self.log.close()
        cmd = [qemu, "-M", "mps2-an505", "-display", "none", "-monitor", "none", "-serial", "stdio",
               "-chardev", "file,id=rtoslog,path=%s" % self.log.name,
               "-semihosting-config", "enable=on,target=native,chardev=rtoslog",
               "-kernel", elf]
        self.proc = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     start_new_session=True)
        self.buf = b""
        self.read_until(b"Press any key to enter the REPL", BOOT_LIMIT)
        self.send(b"\r")
        self.read_until(b">>> ", BOOT_LIMIT)
        self.send(b"\x01")
        self.read_until(RAW_BANNER, BOOT_LIMIT)

    def send(self, data):
        try:
            self.proc.stdin.write(data)
            self.proc.stdin.flush()
        except OSError:
            raise BoardGone(self.why_gone())

    def why_gone(self):
        rc = self.proc.poll()
        if rc is None:
            return "no answer"
        try:
            with open(self.log.name, errors="replace") as f:
                tail = f.read()[-1500:]
        except OSError:
            tail = ""
        return "emulator ended with status %d\n%s" % (rc, tail)

    def read_until(self, token, limit, watch=None):
        """Reads until token; returns what came before it (and drops it from the
        buffer). watch(data) sees the bytes as they arrive."""
        end = time.monotonic() + limit
        seen = 0
        while token not in self.buf:
            left = end - time.monotonic()
            if left <= 0:
                raise TimeoutError(self.buf[-300:])
            r, _, _ = select.select([self.proc.stdout], [], [], min(left, 0.5))
            if r:
                data = os.read(self.proc.stdout.fileno(), 65536)
                if not data:
                    raise BoardGone(self.why_gone())
                self.buf += data
            elif self.proc.poll() is not None:
                raise BoardGone(self.why_gone())
            if watch and len(self.buf) > seen:
                watch(self.buf)
                seen = len(self.buf)
        i = self.buf.index(token)
        before, self.buf = self.buf[:i], self.buf[i + len(token):]
        return before

    def run(self, source, limit, sigint_after=None):
        """Runs one program; returns (stdout, stderr, status)."""
        self.send(source.replace(b"\x04", b"") + b"\x04")
        self.read_until(b"OK", limit)
        sent = [0]

        def watch(data):
            # The user's Ctrl-C, each time the program prints the trigger line.
            lines = data.replace(b"\r\n", b"\n").split(b"\n")[:-1]
            hits = sum(1 for ln in lines if ln.decode(errors="replace") == sigint_after)
            while sent[0] < hits:
                self.send(b"\x03")
                sent[0] += 1

        out = self.read_until(b"\x04", limit, watch if sigint_after else None)
        err = self.read_until(b"\x04", limit)
        self.read_until(b">", limit)
        # A fresh interpreter for the next program.
        self.send(b"\x04")
        self.read_until(RAW_BANNER, limit)
        return out, err, self.status(err)

    @staticmethod
    def status(err):
        if not err:
            return 0
        last = err.rstrip().splitlines()[-1] if err.strip() else b""
        return 130 if last.startswith(b"KeyboardInterrupt") else 1

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
        for f in (self.proc.stdin, self.proc.stdout, self.proc.stderr):
            try:
                f.close()
            except OSError:
                pass
        try:
            os.unlink(self.log.name)
        except OSError:
            pass


def console_text(data, path):
    """The console's bytes as the host run would have printed them."""
    text = data.replace(b"\r\n", b"\n")
    # Tracebacks name the raw REPL's input where the host names the file.
    return text.replace(b'File "<stdin>"', ('File "%s"' % os.path.basename(path)).encode())


def worker(tests, args, results, lock):
    board = None
    for path in tests:
        texts = host_runner.read_expected(path)
        if texts is None:
            ok, detail = False, "missing .exp"
        else:
            _, sigint_after = host_runner.test_headers(path)
            with open(path, "rb") as f:
                source = f.read()
            try:
                if board is None:
                    board = Board(args.qemu, args.elf)
                out, err, status = board.run(source, args.timeout, sigint_after)
                ok, detail = host_runner.compare(texts[0], texts[1], console_text(out, path),
                                                 console_text(err, path).decode(errors="replace"), status)
            except TimeoutError as e:
                ok, detail = False, "timed out after %d s; last output %r" % (args.timeout, e.args[0])
                board.close()
                board = None
            except BoardGone as e:
                ok, detail = False, "board stopped: %s" % e.args[0]
                if board:
                    board.close()
                board = None
        with lock:
            results.append((path, ok, detail))
    if board:
        board.close()


def check_run_once(args):
    """A run-once board (-append until-done) runs the main file of its fresh
    drive and ends the emulator with the run's status through semihosting."""
    cmd = [args.qemu, "-M", "mps2-an505", "-display", "none", "-monitor", "none", "-serial", "stdio",
           "-semihosting-config", "enable=on,target=native", "-append", "until-done", "-kernel", args.elf]
    try:
        r = subprocess.run(cmd, stdin=subprocess.DEVNULL, capture_output=True, timeout=BOOT_LIMIT)
    except subprocess.TimeoutExpired:
        return False, "the run-once board did not end"
    if r.returncode != 0 or b"Hello World!" not in r.stdout or b"Code done running." not in r.stdout:
        return False, "status %d, output %r, log %r" % (r.returncode, r.stdout[-400:], r.stderr[-800:])
    return True, ""


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--elf", default=os.path.join(ROOT, "build-m33", "kestrel-m33.elf"))
    ap.add_argument("--qemu", default="qemu-system-arm")
    ap.add_argument("-j", "--jobs", type=int, default=2, help="boards run side by side")
    ap.add_argument("--timeout", type=float, default=60.0, help="seconds per program")
    ap.add_argument("--filter", help="run only tests whose path (relative to tests/py) matches")
    ap.add_argument("-v", "--verbose", action="store_true")
    ap.add_argument("tests", nargs="*")
    args = ap.parse_args()
    if not os.path.exists(args.elf):
        print("no image at %s" % args.elf)
        return 1
    tests = host_runner.find_tests(args.tests, args.filter)
    if not args.tests and not args.filter:
        tests += sorted(os.path.join(HERE, f) for f in os.listdir(HERE)
                        if f.endswith(".py") and os.path.exists(os.path.join(HERE, f[:-3] + ".exp")))
    runnable = []
    for t in tests:
        reason = skip_reason(t)
        if reason:
            print("skip  %s: %s" % (os.path.relpath(t, os.path.join(ROOT, "tests")), reason))
        else:
            runnable.append(t)
    jobs = max(1, min(args.jobs, len(runnable)))
    shares = [runnable[i::jobs] for i in range(jobs)]
    results = []
    lock = threading.Lock()
    threads = [threading.Thread(target=worker, args=(s, args, results, lock)) for s in shares]
    for th in threads:
        th.start()
    for th in threads:
        th.join()
    failed = []
    ok, detail = check_run_once(args)
    if not ok:
        failed.append("run-once board")
        print("FAIL  run-once board\n%s" % detail)
    for path, ok, detail in sorted(results):
        name = os.path.relpath(path, os.path.join(ROOT, "tests"))
        if name in DIFFERS:
            print("%s  %s (known difference: %s)" % ("pass" if ok else "differs", name, DIFFERS[name]))
            if not ok and args.verbose:
                print(detail)
        elif ok:
            if args.verbose:
                print("pass  %s" % name)
        else:
            failed.append(name)
            print("FAIL  %s\n%s" % (name, detail))
    print("%d programs on the emulated Cortex-M33, %d failed, %d skipped" % (len(runnable), len(failed),
                                                                              len(tests) - len(runnable)))
    for name in failed:
        print("  failed: %s" % name)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
