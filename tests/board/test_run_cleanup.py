#!/usr/bin/env python3
"""What a run leaves to the next: a next-code request with a working
directory runs the file there (relative names, imports and the current
directory all from it; a relative working directory is taken from where the
request was made), and volumes the program mounted are unmounted when it
ends while the drive's root stays."""
import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from console_board import Checker, ConsoleBoard  # noqa: E402

PROMPT = b">>> "

CODE = r'''
import supervisor, os
if supervisor.runtime.run_reason == supervisor.RunReason.STARTUP:
    try:
        supervisor.set_next_code_file("main.py")
    except ValueError:
        print("not in /")
    os.chdir("/apps")
    supervisor.set_next_code_file("main.py", working_directory="game")
    os.chdir("/")
    supervisor.reload()
print("plain code.py ran")
'''

GAME = r'''
import os
import helper
print("game in", os.getcwd(), helper.NAME, open("level.txt").read())
'''

RAMDISK = r'''
import storage, os
class RAMBlockDev:
    def __init__(self, blocks, size=512):
        self.size = size
        self.data = bytearray(blocks * size)
    def readblocks(self, n, buf):
        buf[:] = self.data[n * self.size : n * self.size + len(buf)]
    def writeblocks(self, n, buf):
        self.data[n * self.size : n * self.size + len(buf)] = buf
    def ioctl(self, op, arg):
        if op == 4:
            return len(self.data) // self.size
        if op == 5:
            return self.size
def mount_ram():
    dev = RAMBlockDev(300)
    storage.VfsFat.mkfs(dev)
    storage.mount(storage.VfsFat(dev), "/sd")
'''


def repl(b, line):
    b.write(line.encode() + b"\r")
    got = b.read_until(PROMPT, limit=20)
    return (got or b"").decode(errors="replace")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--kestrel", required=True)
    k = ap.parse_args().kestrel
    c = Checker()
    files = {"code.py": CODE, "apps/game/main.py": GAME, "apps/game/helper.py": "NAME = 'helper'\n",
             "apps/game/level.txt": "level 1", "lib/ramdisk.py": RAMDISK, "sd/.keep": ""}
    b = ConsoleBoard(k, files=files)
    try:
        first = b.read_until(b"Code done running.")
        first = (first or b"").decode(errors="replace")
        c.check("not in /" in first, "a file name is checked where the next run looks for it", first[-300:])
        second = b.read_until(b"Code done running.")
        second = (second or b"").decode(errors="replace")
        c.check("main.py output:" in second and "game in /apps/game helper level 1" in second,
                "the requested file runs in its working directory", second[-300:])
        c.check("plain code.py ran" not in second, "not code.py", second[-300:])

        b.read_until(b"Press any key")
        b.write(b"\r")
        c.check(b.read_until(PROMPT) is not None, "REPL prompt")
        c.check("/" in repl(b, "import os; print(os.getcwd())"), "the REPL starts in /")
        # The fresh volume hides the drive's /sd directory (which has a .keep).
        repl(b, "from ramdisk import mount_ram; mount_ram()")
        out = repl(b, "print(os.listdir('/sd'), 'code.py' in os.listdir('/'))")
        c.check("[] True" in out, "volume mounted over /sd", out)
        repl(b, "os.chdir('/sd')")
        b.write(b"\x04")  # soft reboot: the REPL's run ends
        out = b.read_until(b"Code done running.")
        b.read_until(b"Press any key")
        b.write(b"\r")
        b.read_until(PROMPT)
        out = repl(b, "import os; print(os.getcwd(), '.keep' in os.listdir('/sd'), 'code.py' in os.listdir('/'))")
        c.check("/ True True" in out, "the REPL's mount is gone after its run; the drive's root stays", out)
        out = repl(b, "from ramdisk import mount_ram; mount_ram(); print(os.listdir('/sd'))")
        c.check("[]" in out and "Error" not in out, "the mount point can be mounted again", out)
    finally:
        b.close()
    return c.done()


if __name__ == "__main__":
    sys.exit(main())
