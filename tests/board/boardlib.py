"""Helpers for whole-board tests: a board on a pseudo-terminal in a scratch
directory, with waits on events (output, exit) and generous limits only."""
import os
import pty
import select
import signal
import subprocess
import tempfile
import time

LIMIT = 60.0  # seconds: a wait fails only when the event does not come at all


class Board:
    def __init__(self, kestrel, *args, cwd=None):
        self.dir = cwd or tempfile.mkdtemp(prefix="kestrel-board-")
        self.master, slave = pty.openpty()
        self.proc = subprocess.Popen([kestrel, *args], stdin=slave, stdout=slave, stderr=subprocess.PIPE,
                                     cwd=self.dir, start_new_session=True)
        os.close(slave)
        self.output = b""

    def read_until(self, text, limit=LIMIT):
        """Reads console output until `text` (bytes) appears; False on time-out."""
        end = time.monotonic() + limit
        while text not in self.output:
            left = end - time.monotonic()
            if left <= 0:
                return False
            r, _, _ = select.select([self.master], [], [], min(left, 0.5))
            if r:
                try:
                    data = os.read(self.master, 4096)
                except OSError:
                    return text in self.output
                if not data:
                    return text in self.output
                self.output += data
        return True

    def write(self, data):
        os.write(self.master, data)

    def signal(self, sig=signal.SIGINT):
        self.proc.send_signal(sig)

    def wait(self, limit=LIMIT):
        """Exit status, or None when the board is still running after `limit`."""
        end = time.monotonic() + limit
        while time.monotonic() < end:
            if self.proc.poll() is not None:
                return self.proc.returncode
            # Keep draining the console so the board never blocks on output.
            r, _, _ = select.select([self.master], [], [], 0.1)
            if r:
                try:
                    self.output += os.read(self.master, 4096)
                except OSError:
                    pass
        return None

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        os.close(self.master)
        return self.proc.stderr.read().decode(errors="replace")


class Checker:
    """Collects failures of a test file so every case runs."""

    def __init__(self):
        self.failures = []

    def check(self, cond, what):
        if not cond:
            self.failures.append(what)
            print("FAILED:", what, flush=True)

    def done(self):
        return 1 if self.failures else 0
