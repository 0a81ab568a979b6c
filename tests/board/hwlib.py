"""Helpers for the hardware whole-board tests: a board run with a wiring file
and a control socket, driven from the test while its program runs."""
import os
import socket
import subprocess
import tempfile
import time

from console_board import put_files

LIMIT = 60.0  # seconds: a wait fails only when the event does not come at all


class Control:
    """A client of the board's control socket: one command, one reply line."""

    def __init__(self, path, proc):
        end = time.monotonic() + LIMIT
        # The socket appears before the board starts; the process may also end
        # early (a bad wiring file), which ends the wait too.
        while not os.path.exists(path):
            if proc.poll() is not None or time.monotonic() > end:
                raise RuntimeError("control socket did not appear")
            time.sleep(0.01)
        # The path exists from the socket's bind; connections are refused
        # until the board listens on it a moment later.
        while True:
            self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            self.sock.settimeout(LIMIT + 10)
            try:
                self.sock.connect(path)
                break
            except ConnectionRefusedError:
                self.sock.close()
                if proc.poll() is not None or time.monotonic() > end:
                    raise
                time.sleep(0.01)
        self.file = self.sock.makefile("rw", encoding="ascii", newline="\n")

    def __call__(self, line):
        self.file.write(line + "\n")
        self.file.flush()
        reply = self.file.readline().strip()
        return reply

    def close(self):
        self.file.close()
        self.sock.close()


class HwBoard:
    """Boots with --until-done in a scratch directory holding `files` (and the
    wiring text); control is the connected control socket."""

    def __init__(self, kestrel, files, wiring, extra_args=()):
        self.dir = tempfile.mkdtemp(prefix="kestrel-hw-")
        put_files(kestrel, self.dir, files)
        with open(os.path.join(self.dir, "wiring.yaml"), "w") as f:
            f.write(wiring)
        self.sock_path = os.path.join(self.dir, "ctl.sock")
        self.proc = subprocess.Popen(
            [kestrel, "--until-done", "--log", "board.log", "--wiring", "wiring.yaml", "--control", self.sock_path,
             *extra_args], cwd=self.dir, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.control = Control(self.sock_path, self.proc)

    def finish(self):
        """Waits for the end of the run: (status, console output, stderr)."""
        try:
            out, err = self.proc.communicate(timeout=LIMIT)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            out, err = self.proc.communicate()
        self.control.close()
        return self.proc.returncode, out.decode(errors="replace").replace("\r\n", "\n"), err.decode(errors="replace")


# Program prelude: the test and the program take turns through a handshake
# line (GP14, an output the program toggles at each step) and wait for each
# other's events, never for fixed times.
PRELUDE = """
import board, digitalio, time
_step = digitalio.DigitalInOut(board.GP14)
_step.switch_to_output(False)
def step():
    _step.value = not _step.value
def until(cond):
    end = time.monotonic() + 60
    while not cond():
        if time.monotonic() > end:
            raise RuntimeError("timed out waiting for the test")
"""


def wait_step(control, n):
    """Waits until the program has reached its n-th step()."""
    return control("wait GP14 %d" % n) == "ok"
