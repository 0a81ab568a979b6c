"""A power cut of the whole board: code.py writes files, the last one is still
open, its blocks in the FAT window and the flash's one-page RAM cache, when
the simulator is killed (kill -9) between the write and its flush. The next boot mounts the drive without safe
mode, the files closed and flushed before the cut are intact, and fsck.fat
-n accepts the volume; what fsck.fat reports is printed, and any damage it
finds may only concern the file of the cut."""
import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from console_board import Checker  # noqa: E402
from faultlib import (FLASH, ConsoleBoard, command, fsck, fsck_findings, have_fsck, power_cut,  # noqa: E402
                      read_back, volume_image, writer_files)


def check_cut_before_flush(k, c):
    b = ConsoleBoard(k, writer_files())
    d = b.dir
    try:
        c.check(b.read_until(b"writer ready") is not None, "the writer starts")
        for name, size in (("/a.bin", 3000), ("/b.bin", 9000)):
            got = command(b, "w %s %d" % (name, size), b"closed " + name.encode())
            c.check(got is not None, "wrote " + name, got)
        c.check(command(b, "s", b"synced") is not None, "os.sync() flushes the RAM cache")
        got = command(b, "o /c.bin 6000", b"written /c.bin")
        c.check(got is not None, "wrote /c.bin and left it open (in the FAT window and the RAM cache)", got)
    finally:
        power_cut(b)

    if have_fsck():
        img = volume_image(os.path.join(d, FLASH))
        status, report = fsck(img)
        os.unlink(img)
        findings = fsck_findings(report)
        print("fsck.fat after the cut:", status, findings or "clean", flush=True)
        c.check(status == 0, "fsck.fat -n accepts the volume after the cut", report)
        c.check(not any("a.bin" in f.lower() or "b.bin" in f.lower() for f in findings),
                "no damage to the files flushed before the cut", findings)
    else:
        print("SKIP fsck.fat checks: fsck.fat (dosfstools) is not installed", flush=True)

    b = ConsoleBoard(k, cwd=d)
    try:
        got = b.read_until(b"writer ready")
        c.check(got is not None and b"safe mode" not in got, "the next boot runs code.py, not safe mode", got)
        for name, size in (("/a.bin", 3000), ("/b.bin", 9000)):
            got = read_back(b, name)
            c.check(got == b"%d True" % size, name + " intact after the cut", got)
        got = command(b, "l", b"]")
        c_state = read_back(b, "/c.bin") if got is not None and b"'c.bin'" in got else b"missing"
        print("after the cut /c.bin:", c_state.decode(errors="replace"), flush=True)
        # The volume is usable: the cut file may be written again.
        c.check(command(b, "w /c.bin 2000", b"closed /c.bin") is not None, "/c.bin written again")
        c.check(command(b, "s", b"synced") is not None, "and flushed")
    finally:
        b.close()
    if have_fsck():
        img = volume_image(os.path.join(d, FLASH))
        status, report = fsck(img)
        os.unlink(img)
        c.check(status == 0 and not fsck_findings(report), "fsck.fat finds nothing once rewritten", report)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--kestrel", required=True)
    k = ap.parse_args().kestrel
    c = Checker()
    check_cut_before_flush(k, c)
    return c.done()


if __name__ == "__main__":
    sys.exit(main())
