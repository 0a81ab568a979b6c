"""The board's flash drive: the volume a first boot creates, its validity as
a FAT image, and the auto-reload after a host writes a file over USB."""
import argparse
import os
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from console_board import FLASH, Checker, ConsoleBoard, drive, drive_file  # noqa: E402

VOLUME_OFFSET = 0x181000  # the flash area of the drive inside the flash file (its block 0 is the volume's)
STANDARD = ["/.fseventsd/no_log", "/.metadata_never_index", "/.Trashes", "/.Trash-1000", "/sd/placeholder.txt",
            "/settings.toml", "/code.py", "/lib", "/boot_out.txt"]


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
    return boot, path


def check_first_boot_and_reload(k, c):
    b = ConsoleBoard(k)
    try:
        got = b.read_until(b"Press any key")
        c.check(got is not None and b"code.py output:" in got and b"Hello World!\r\n" in got,
                "first boot runs the new volume's code.py", got)
        # While the board runs, `kestrel drive` goes over its USB disk.
        ls = drive(k, b.dir, "ls", "/", "/sd", "/.fseventsd").stdout.decode(errors="replace")
        entries = {line.split()[-1] for line in ls.splitlines() if line.strip()}
        for name in STANDARD:
            base = name.rsplit("/", 1)[1]
            c.check(base in entries or base + "/" in entries, "standard entry " + name, ls)
        for name in ("sd/", "lib/", ".fseventsd/"):
            c.check(name in entries, "standard directory " + name, ls)
        boot_out = drive_file(k, b.dir, "boot_out.txt")
        c.check(b"Board ID:" in boot_out, "boot_out.txt read over the USB disk", boot_out)

        boot, img = volume_image(os.path.join(b.dir, FLASH))
        c.check(boot[510:512] == b"\x55\xaa", "FAT boot sector at the drive's offset", boot[:64])
        c.check(b"KESTREL    " in boot, "volume label in the boot sector", boot[:64])
        r = subprocess.run(["fsck.fat", "-n", img], capture_output=True, timeout=60)
        c.check(r.returncode == 0, "fsck.fat -n accepts the volume", r.stdout + r.stderr)
        os.unlink(img)

        # One file put by the host: one reload, which runs the new code.py.
        # The new run sleeps past the debounce, so a second reload would stop it.
        code = ("import supervisor, time\nprint('second run', supervisor.runtime.run_reason)\n"
                "time.sleep(2)\nprint('still here')\n")
        local = os.path.join(tempfile.mkdtemp(prefix="kestrel-stage-"), "code.py")
        with open(local, "w") as f:
            f.write(code)
        drive(k, b.dir, "put", local, "/code.py")
        got = b.read_until(b"still here")
        c.check(got is not None and b"second run supervisor.RunReason.AUTO_RELOAD" in got,
                "a host write with sync reloads and runs the new file", got)
        c.check(got is not None and got.count(b"soft reboot") == 1 and b"stopped by auto-reload" not in got,
                "exactly one auto-reload", got)
        got = b.read_until(b"Press any key")
        c.check(got is not None and b"soft reboot" not in got, "no reload after the run", got)
        c.check(drive_file(k, b.dir, "code.py") == code.encode(), "the put file reads back")
    finally:
        b.close()


def check_storage_mount(k, c):
    # A mount on the board's drive: the mount point must exist; the volume is
    # then visible there until the run ends.
    code = ("import os, storage\nvfs = storage.getmount('/')\n"
            "try:\n    storage.mount(vfs, '/nowhere')\nexcept Exception as e:\n    print('missing:', e)\n"
            "print('mounted', vfs is not None)\n")
    b = ConsoleBoard(k, {"code.py": code})
    try:
        got = b.read_until(b"Press any key")
        c.check(got is not None and b"missing: Mount point directory missing" in got and b"mounted True" in got,
                "storage.mount on the board checks its mount point", got)
    finally:
        b.close()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--kestrel", required=True)
    k = ap.parse_args().kestrel
    c = Checker()
    check_first_boot_and_reload(k, c)
    check_storage_mount(k, c)
    return c.done()


if __name__ == "__main__":
    sys.exit(main())
