"""A board whose console is on its own pseudo-terminal (--console pty), so the
bytes the firmware sends are seen exactly as sent, with waits on events."""
import os
import re
import select
import subprocess
import tempfile
import time
import tty

LIMIT = 60.0  # seconds: a wait fails only when the event does not come at all


class ConsoleBoard:
    def __init__(self, kestrel, files=None, args=(), env=None, cwd=None):
        self.dir = cwd or tempfile.mkdtemp(prefix="kestrel-board-")
        for name, text in (files or {}).items():
            mode = "wb" if isinstance(text, bytes) else "w"
            with open(os.path.join(self.dir, name), mode) as f:
                f.write(text)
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
        with open(os.path.join(self.dir, name), "rb") as f:
            return f.read()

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
    for name, text in files.items():
        with open(os.path.join(d, name), "w") as f:
            f.write(text)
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
