"""Faults of the simulated board: flash writes, erases and reads that fail
(`fault` on the control socket), a USB host that disconnects in the middle of
a write, and power cuts (kill -9) at random moments while Python writes and
while the host writes. Flash failures reach Python as OSError(EIO) and touch
no other file; after a cut the drive mounts without safe mode and the files
closed before it are intact. What fsck.fat -n finds after each cut is
printed; damage may only concern the file being written at the moment."""
import argparse
import os
import random
import socket
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from console_board import Checker  # noqa: E402
from faultlib import (FLASH, LIMIT, ConsoleBoard, command, control, drive, fsck, fsck_findings,  # noqa: E402
                      have_fsck, power_cut, read_back, reply, volume_image, writer_files)

SEED = 20261220


def check_volume(c, d, what, spare=()):
    """fsck.fat -n on the drive of the flash file in d: prints its findings;
    they must not name a file other than those in spare (the ones being
    written), nor report cross-linked clusters."""
    if not have_fsck():
        print("SKIP fsck.fat (dosfstools not installed):", what, flush=True)
        return
    img = volume_image(os.path.join(d, FLASH))
    status, report = fsck(img)
    os.unlink(img)
    findings = fsck_findings(report)
    print("fsck.fat, %s: status %d, %s" % (what, status, findings or "clean"), flush=True)
    bad = [f for f in findings
           if "cross-linked" in f.lower() or "shares" in f.lower()
           or (".bin" in f.lower() and not any(s in f.lower() for s in spare))]
    c.check(not bad, "fsck.fat: damage only in the file being written (%s)" % what, findings)


def boot_writer(k, d=None, extra_args=(), files=True):
    sock = os.path.join(tempfile.mkdtemp(prefix="kestrel-ctl-"), "c.sock")
    b = ConsoleBoard(k, writer_files() if files else None, args=["--control", sock, *extra_args], cwd=d)
    return b, sock


def check_flash_faults(k, c):
    b, sock = boot_writer(k)
    d = b.dir
    try:
        c.check(b.read_until(b"writer ready") is not None, "the writer starts")
        c.check(command(b, "w /keep.bin 5000", b"closed /keep.bin") is not None, "a file written before the faults")
        c.check(command(b, "w /e.bin 3000", b"closed /e.bin") is not None, "a file rewritten under an erase fault")

        # A write into erased flash goes straight to the chip: its failure is
        # the Python write's.
        c.check(control(sock, "fault flash-write 1") == "ok 0", "a flash write fault armed")
        got = reply(b, "w /new.bin 8000")
        c.check(got == b"oserror 5", "a failing flash write is OSError(EIO) in Python", got)
        c.check(control(sock, "fault flash-write 0") == "ok 1", "exactly one write failed")

        # A read of a block outside the cached page comes from the chip.
        c.check(control(sock, "fault flash-read 1") == "ok 0", "a flash read fault armed")
        got = reply(b, "r /keep.bin")
        c.check(got in (b"oserror 5", b"read /keep.bin 5000 True"), "a read under a read fault", got)
        reads_failed = control(sock, "fault flash-read 0")
        c.check(reads_failed == "ok 1", "the read fault was injected", reads_failed)

        # An erase fails when the cached page goes back to flash (at a sync):
        # the cache keeps the page and the next flush writes it.
        c.check(control(sock, "fault flash-erase 1") == "ok 0", "a flash erase fault armed")
        got = reply(b, "w /e.bin 4000")
        c.check(got in (b"closed /e.bin", b"oserror 5"), "a rewrite during an erase fault", got)
        erased_failed = control(sock, "fault flash-erase 0")
        c.check(erased_failed == "ok 1", "the erase fault was injected", erased_failed)
        c.check(command(b, "s", b"synced") is not None, "a sync after the faults")
        if b"closed /e.bin" in got:
            c.check(read_back(b, "/e.bin") == b"4000 True", "a rewrite reported done is on the drive")
        c.check(read_back(b, "/keep.bin") == b"5000 True", "the other file is untouched by the faults")
        c.check(command(b, "w /after.bin 3000", b"closed /after.bin") is not None, "writing goes on")
        c.check(read_back(b, "/after.bin") == b"3000 True", "and reads back")
    finally:
        power_cut(b)
    check_volume(c, d, "after flash faults", spare=("new.bin", "e.bin"))
    b = ConsoleBoard(k, cwd=d)
    try:
        got = b.read_until(b"writer ready")
        c.check(got is not None and b"safe mode" not in got, "boots normally after the faults", got)
        c.check(read_back(b, "/after.bin") == b"3000 True", "/after.bin survived the restart")
        c.check(read_back(b, "/keep.bin") == b"5000 True", "/keep.bin survived the restart")
    finally:
        b.close()


def check_faults_from_environment(k, c):
    d = tempfile.mkdtemp(prefix="kestrel-board-")
    r = subprocess.run([k, "--until-done"], cwd=d, capture_output=True, timeout=LIMIT,
                       env=dict(os.environ, KESTREL_FLASH_FAULTS="write:x"))
    c.check(r.returncode != 0 and b"KESTREL_FLASH_FAULTS" in r.stderr and len(r.stderr.splitlines()) == 1,
            "a bad KESTREL_FLASH_FAULTS is one clear line before the board starts", r.stderr)
    # Faults armed from the first operation of the run: the board still
    # boots into code.py, and a write either works or fails with EIO.
    for n in (1, 3):
        b = ConsoleBoard(k, writer_files(), env={"KESTREL_FLASH_FAULTS": "write:%d,erase:%d" % (n, n)})
        try:
            got = b.read_until(b"writer ready")
            c.check(got is not None and b"safe mode" not in got, "boots with flash faults %d armed" % n, got)
            got = reply(b, "w /x.bin 3000")
            c.check(got in (b"closed /x.bin", b"oserror 5"), "a write under boot-time faults %d" % n, got)
            c.check(reply(b, "w /y.bin 3000") == b"closed /y.bin", "the next write works (%d)" % n)
        finally:
            b.close()


def nbd_connect(path):
    """A fixed-newstyle NBD client up to transmission; (socket, export size)."""
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.settimeout(LIMIT)
    s.connect(path)

    def recv(n):
        data = b""
        while len(data) < n:
            chunk = s.recv(n - len(data))
            if not chunk:
                raise OSError("NBD server closed the connection")
            data += chunk
        return data

    hello = recv(18)
    assert hello[:16] == b"NBDMAGICIHAVEOPT", hello
    s.sendall(struct.pack(">I", 3))  # fixed newstyle, no zeroes
    s.sendall(b"IHAVEOPT" + struct.pack(">II", 1, 0))  # EXPORT_NAME ""
    size, _flags = struct.unpack(">QH", recv(10))
    return s, size


def check_usb_host_disconnects_mid_write(k, c):
    b, sock = boot_writer(k)
    d = b.dir
    nbd = os.path.join(d, FLASH + ".nbd")
    try:
        c.check(b.read_until(b"writer ready") is not None, "the writer starts")
        c.check(command(b, "w /keep.bin 5000", b"closed /keep.bin") is not None, "a file written before")
        s, size = nbd_connect(nbd)
        c.check(size > 1024 * 1024, "the NBD export has the drive's size", size)
        # A WRITE over the volume's boot sector that announces 64 KiB and
        # sends only part of it: nothing may reach the drive.
        s.sendall(struct.pack(">IHHQQI", 0x25609513, 0, 1, 7, 512, 65536) + b"\xee" * 3000)
        s.close()
        ls = drive(k, d, "ls", "/", check=False)
        c.check(ls.returncode == 0 and b"keep.bin" in ls.stdout, "the USB disk serves the next client", ls.stderr)
        c.check(read_back(b, "/keep.bin") == b"5000 True", "the board keeps running, its files intact")
    finally:
        b.close()
    check_volume(c, d, "after a host disconnected mid-write")


def check_power_cuts_during_python_writes(k, c, rng):
    b, _ = boot_writer(k)
    d = b.dir
    closed = []
    c.check(b.read_until(b"writer ready") is not None, "the writer starts")
    for cut in range(3):
        try:
            n = rng.randint(1, 3)
            for i in range(n):
                name = "/p%d_%d.bin" % (cut, i)
                got = command(b, "w %s %d" % (name, rng.randint(200, 9000)), b"closed " + name.encode())
                if got is not None:
                    closed.append(name)
            # The cut: while the next file is being written.
            b.write(b"w /cut%d.bin %d\r" % (cut, rng.randint(2000, 20000)))
            time.sleep(rng.random() * 0.02)
        finally:
            power_cut(b)
        check_volume(c, d, "power cut %d during a Python write" % cut, spare=("cut%d.bin" % cut,))
        b, _ = boot_writer(k, d=d, files=False)
        got = b.read_until(b"writer ready")
        c.check(got is not None and b"safe mode" not in got, "boots without safe mode after cut %d" % cut, got)
        for name in closed:
            got = read_back(b, name)
            c.check(got is not None and got.endswith(b"True"), "%s intact after cut %d" % (name, cut), got)
    b.close()


def check_power_cuts_during_host_writes(k, c, rng):
    stage = tempfile.mkdtemp(prefix="kestrel-stage-")
    big = os.path.join(stage, "big.bin")
    with open(big, "wb") as f:
        f.write(bytes(rng.getrandbits(8) for _ in range(300 * 1024)))
    b = ConsoleBoard(k, {"keep.txt": "kept\n" * 100})
    d = b.dir
    for cut in range(2):
        put = None
        try:
            c.check(b.read_until(b"Press any key") is not None, "the board is up before host cut %d" % cut)
            put = subprocess.Popen([k, "drive", "--flash", FLASH, "put", big, "/big%d.bin" % cut], cwd=d,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            time.sleep(0.05 + rng.random() * 0.2)
        finally:
            power_cut(b)
            if put is not None:
                put.wait(timeout=LIMIT)
        check_volume(c, d, "power cut %d during a host write" % cut, spare=("big%d.bin" % cut,))
        b = ConsoleBoard(k, cwd=d)
        got = b.read_until(b"code.py output:")
        c.check(got is not None and b"safe mode" not in got, "boots without safe mode after host cut %d" % cut, got)
        keep = drive(k, d, "cat", "/keep.txt", check=False)
        c.check(keep.returncode == 0 and keep.stdout == b"kept\n" * 100, "keep.txt intact after host cut %d" % cut)
    b.close()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--kestrel", required=True)
    k = ap.parse_args().kestrel
    c = Checker()
    rng = random.Random(SEED)
    check_flash_faults(k, c)
    check_faults_from_environment(k, c)
    check_usb_host_disconnects_mid_write(k, c)
    check_power_cuts_during_python_writes(k, c, rng)
    check_power_cuts_during_host_writes(k, c, rng)
    return c.done()


if __name__ == "__main__":
    sys.exit(main())
