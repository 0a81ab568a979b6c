"""A board whose console is on its own pseudo-terminal (--console pty), so the
bytes the firmware sends are seen exactly as sent, with waits on events.

The board's files live on its flash drive: they are put on a fresh flash file
before it boots and read back with `kestrel drive`, as a user would."""
import os
import re
import select
import subprocess
import tempfile
import time
import tty

LIMIT = 60.0  # seconds: a wait fails only when the event does not come at all
FLASH = "kestrel-flash.bin"  # the board's default flash file in its directory


def drive(kestrel, d, *args, check=True):
    """Runs `kestrel drive` on the flash file in d (over the board's USB disk
    while a board runs there); returns the completed process."""
    r = subprocess.run([kestrel, "drive", "--flash", FLASH, *args], cwd=d, capture_output=True,
                       stdin=subprocess.DEVNULL, timeout=LIMIT)
    if check and r.returncode != 0:
        raise OSError("kestrel drive %s: %s" % (" ".join(args), r.stderr.decode(errors="replace")))
    return r


def put_files(kestrel, d, files):
    """Puts {drive path: text or bytes} on the drive of the flash file in d
    (creating the flash and its volume when there is none yet); a value of
    None removes the file (a fresh volume has a code.py of its own)."""
    stage = tempfile.mkdtemp(prefix="kestrel-stage-")
    made = set()
    for name, data in (files or {}).items():
        parts = name.strip("/").split("/")
        for i in range(1, len(parts)):
            sub = "/" + "/".join(parts[:i])
            if sub not in made:
                drive(kestrel, d, "mkdir", sub, check=False)
                made.add(sub)
        if data is None:
            drive(kestrel, d, "rm", "/" + "/".join(parts))
            continue
        local = os.path.join(stage, parts[-1])
        with open(local, "wb") as f:
            f.write(data if isinstance(data, bytes) else data.encode())
        drive(kestrel, d, "put", local, "/" + "/".join(parts))


def drive_file(kestrel, d, name):
    """The contents of a file on the drive (OSError when it is missing)."""
    return drive(kestrel, d, "cat", "/" + name.strip("/")).stdout


class ConsoleBoard:
    def __init__(self, kestrel, files=None, args=(), env=None, cwd=None):
        self.dir = cwd or tempfile.mkdtemp(prefix="kestrel-board-")
        self.kestrel = kestrel
        if files:
            put_files(kestrel, self.dir, files)
        full_env = dict(os.environ)
        full_env.update(env or {})
        self.proc = subprocess.Popen([kestrel, "--console", "pty", "--log", "board.log", *args],
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.PIPE, cwd=self.dir, env=full_env,
                                     start_new_session=True)
        self.fd = None
        line = b""
        end = time.monotonic() + LIMIT
        while time.monotonic() < end:
            r, _, _ = select.select([self.proc.stderr], [], [], 0.5)
            if r:
                c = os.read(self.proc.stderr.fileno(), 1)
                if not c:
                    break
                line += c
                m = re.search(rb"console on (\S+)\n", line)
                if m:
                    self.fd = os.open(m.group(1).decode(), os.O_RDWR | os.O_NOCTTY)
                    tty.setraw(self.fd)
                    break
        if self.fd is None:
            raise RuntimeError("board did not report its console: %r" % line)
        self.output = b""
        self.mark = 0  # where the next read_until starts looking

    def read_until(self, text, limit=LIMIT):
        """Reads until `text` (bytes) appears after the mark; moves the mark past it.
        Returns the bytes from the old mark to the end of `text`, or None."""
        end = time.monotonic() + limit
        while True:
            i = self.output.find(text, self.mark)
            if i >= 0:
                got = self.output[self.mark:i + len(text)]
                self.mark = i + len(text)
                return got
            left = end - time.monotonic()
            if left <= 0 or self.proc.poll() is not None and not self._pending():
                return None
            r, _, _ = select.select([self.fd], [], [], min(left, 0.5))
            if r:
                try:
                    data = os.read(self.fd, 4096)
                except OSError:
                    return None
                self.output += data

    def _pending(self):
        r, _, _ = select.select([self.fd], [], [], 0)
        return bool(r)

    def write(self, data):
        os.write(self.fd, data)

    def file(self, name):
        return drive_file(self.kestrel, self.dir, name)

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        if self.fd is not None:
            os.close(self.fd)
        return self.proc.stderr.read().decode(errors="replace")


def run_until_done(kestrel, files, args=(), env=None, stdin=b""):
    """Boots with --until-done on plain stdio; returns (status, output)."""
    d = tempfile.mkdtemp(prefix="kestrel-board-")
    put_files(kestrel, d, files)
    full_env = dict(os.environ)
    full_env.update(env or {})
    r = subprocess.run([kestrel, "--until-done", "--log", "board.log", *args], input=stdin,
                       capture_output=True, cwd=d, env=full_env, timeout=LIMIT)
    return r.returncode, r.stdout, d


class Checker:
    """Collects failures of a test file so every case runs."""

    def __init__(self):
        self.failures = []

    def check(self, cond, what, detail=None):
        if not cond:
            self.failures.append(what)
            print("FAILED:", what, "" if detail is None else repr(detail), flush=True)

    def done(self):
        return 1 if self.failures else 0
