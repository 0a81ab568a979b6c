"""Helpers for the fault and power-cut tests: the drive's FAT volume checked
with fsck.fat, and a board whose code.py writes files on request."""
import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from console_board import FLASH, LIMIT, ConsoleBoard, drive, put_files  # noqa: E402,F401

VOLUME_OFFSET = 0x181000  # the drive's flash area inside the flash file


def volume_image(flash_path):
    """The FAT volume cut out of the flash file, as a file fsck.fat can check."""
    with open(flash_path, "rb") as f:
        f.seek(VOLUME_OFFSET)
        boot = f.read(512)
        sectors = struct.unpack_from("<H", boot, 19)[0] or struct.unpack_from("<I", boot, 32)[0]
        f.seek(VOLUME_OFFSET)
        data = f.read(sectors * 512)
    fd, path = tempfile.mkstemp(prefix="kestrel-volume-", suffix=".img")
    with os.fdopen(fd, "wb") as out:
        out.write(data)
    return path


def fsck(image):
    """fsck.fat -n on an image: (exit status, its report)."""
    r = subprocess.run(["fsck.fat", "-n", image], capture_output=True, timeout=LIMIT)
    return r.returncode, (r.stdout + r.stderr).decode(errors="replace")


def fsck_findings(report):
    """The problems fsck.fat lists (its banner and summary lines left out)."""
    skip = ("fsck.fat ", "There are differences", "Leaving filesystem unchanged", "Checking ")
    lines = []
    for line in report.splitlines():
        line = line.strip()
        if not line or line.startswith(skip) or re.match(r"^\S+: \d+ files, \d+/\d+ clusters$", line):
            continue
        lines.append(line)
    return lines


def have_fsck():
    return shutil.which("fsck.fat") is not None


# code.py for boards that write on request: the drive is Python's (boot.py),
# each console line "w NAME SIZE" writes a file of SIZE bytes of NAME's first
# letter and closes it (a close syncs the volume and flushes the flash's RAM
# cache), "o NAME SIZE" writes one and leaves it open (its blocks stay in the
# FAT window and the RAM cache), "s" syncs, "r NAME" reads a file back, "l"
# lists the root; each command reports on one line.
BOOT_PY = "import storage\nstorage.remount('/', readonly=False)\n"
WRITER_PY = r"""
import os
held = []
print('writer ready')
while True:
    line = input()
    parts = line.split()
    try:
        if parts[0] == 'w':
            name, size = parts[1], int(parts[2])
            with open(name, 'wb') as f:
                f.write(name[1:2].encode() * size)
            print('closed', name)
        elif parts[0] == 'o':
            name, size = parts[1], int(parts[2])
            f = open(name, 'wb')
            f.write(name[1:2].encode() * size)
            held.append(f)
            print('written', name)
        elif parts[0] == 's':
            os.sync()
            print('synced')
        elif parts[0] == 'r':
            with open(parts[1], 'rb') as f:
                data = f.read()
            print('read', parts[1], len(data), data == parts[1][1:2].encode() * len(data))
        elif parts[0] == 'l':
            print('list', sorted(os.listdir('/')))
    except OSError as e:
        print('oserror', e.errno)
"""


def writer_files(extra=None):
    files = {"boot.py": BOOT_PY, "code.py": WRITER_PY}
    files.update(extra or {})
    return files


def command(board, line, expect):
    """Sends one writer command and waits for its reply line (bytes)."""
    board.write(line.encode() + b"\r")
    return board.read_until(expect)


def reply(board, line):
    """Sends one writer command; its reply line (stripped bytes), or None."""
    board.write(line.encode() + b"\r")
    while True:
        got = board.read_until(b"\r\n")
        if got is None or got.strip():
            return None if got is None else got.strip()


def read_back(board, name):
    """The writer's "r" reply for name: b"SIZE True|False", or the error."""
    got = command(board, "r " + name, b"read " + name.encode() + b" ")
    if got is None:
        return None
    got = board.read_until(b"\n")
    return None if got is None else got.strip()


def power_cut(board):
    """kill -9: the process (and its RAM cache) is gone at once."""
    try:
        os.killpg(board.proc.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    board.proc.wait()
    board.close()


def control(sock_path, line):
    """One control-socket command; its reply line."""
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.settimeout(LIMIT)
    s.connect(sock_path)
    s.sendall(line.encode() + b"\n")
    reply = b""
    while not reply.endswith(b"\n"):
        chunk = s.recv(256)
        if not chunk:
            break
        reply += chunk
    s.close()
    return reply.decode().strip()
