"""The board's USB disk seen by standard NBD tools (libnbd): nbdinfo reports
its size and nbdcopy copies it to a file whose FAT volume fsck.fat -n accepts.
Skipped, with the reason, when the tools are not installed."""
import argparse
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from console_board import FLASH, LIMIT, Checker, ConsoleBoard  # noqa: E402


def check_nbd_tools(k, c):
    missing = [t for t in ("nbdinfo", "nbdcopy", "fsck.fat") if shutil.which(t) is None]
    if missing:
        print("SKIP: %s not installed (libnbd-bin, dosfstools)" % ", ".join(missing), flush=True)
        return
    b = ConsoleBoard(k, {"code.py": "print('nbd ready')\n", "data.txt": "some data\n" * 50})
    try:
        c.check(b.read_until(b"nbd ready") is not None, "the board is up")
        uri = "nbd+unix:///?socket=" + os.path.join(b.dir, FLASH + ".nbd")
        r = subprocess.run(["nbdinfo", "--json", uri], capture_output=True, timeout=LIMIT)
        c.check(r.returncode == 0, "nbdinfo reaches the USB disk", r.stderr)
        size = 0
        if r.returncode == 0:
            info = json.loads(r.stdout)
            size = info["exports"][0]["export-size"]
        c.check(size > 2 * 1024 * 1024 and size % 512 == 0, "nbdinfo reports the drive's size", size)
        out = os.path.join(tempfile.mkdtemp(prefix="kestrel-nbd-"), "disk.img")
        r = subprocess.run(["nbdcopy", uri, out], capture_output=True, timeout=LIMIT)
        c.check(r.returncode == 0 and os.path.getsize(out) == size, "nbdcopy copies the whole disk", r.stderr)
        if r.returncode != 0:
            return
        with open(out, "rb") as f:
            disk = f.read()
        c.check(disk[510:512] == b"\x55\xaa" and disk[446 + 4] != 0, "the disk starts with a partition table")
        start = struct.unpack_from("<I", disk, 446 + 8)[0] * 512
        boot = disk[start:start + 512]
        sectors = struct.unpack_from("<H", boot, 19)[0] or struct.unpack_from("<I", boot, 32)[0]
        vol = out + ".vol"
        with open(vol, "wb") as f:
            f.write(disk[start:start + sectors * 512])
        r = subprocess.run(["fsck.fat", "-n", vol], capture_output=True, timeout=LIMIT)
        c.check(r.returncode == 0, "fsck.fat -n accepts the copied volume", r.stdout + r.stderr)
        c.check(b"some data\n" * 50 in disk, "the copy holds the files' data")
    finally:
        b.close()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--kestrel", required=True)
    k = ap.parse_args().kestrel
    c = Checker()
    check_nbd_tools(k, c)
    return c.done()


if __name__ == "__main__":
    sys.exit(main())
