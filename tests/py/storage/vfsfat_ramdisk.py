# A FAT volume on a Python block device, mounted into the tree beside the
# run directory: files, directories, rename rules, rights, errors.
import os
import storage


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


def errno_of(f, *args):
    try:
        f(*args)
    except OSError as e:
        return e.errno
    return None


dev = RAMBlockDev(300)
vfs = storage.VfsFat(dev)
# A blank device mounts only when asked to format it.
print("blank", errno_of(vfs.mount, False, False))
vfs.mount(False, True)
storage.VfsFat.mkfs(dev)
vfs = storage.VfsFat(dev)
# Mounted at "/" the volume shadows the run directory completely.
storage.mount(vfs, "/", readonly=True)
print(storage.getmount("/") is vfs, os.listdir("/"))
print("readonly", vfs.readonly)
# Python may not write while the host owns the volume.
print("rofs", errno_of(open, "/a.txt", "w"), errno_of(os.mkdir, "/d"))
storage.remount("/", readonly=False)
print("readonly", vfs.readonly)
vfs.label = "TESTVOL"
print(vfs.label)

with open("/A Long Name.txt", "w") as f:
    print(f.write("line one\nline two\n"))
with open("a long name.TXT") as f:
    print(f.readline(), end="")
    print(f.read())
with open("/data.bin", "wb") as f:
    f.write(bytes(range(256)) * 10)
with open("/data.bin", "rb+") as f:
    f.seek(1000)
    print(f.read(4))
    f.seek(-2, 2)
    print(f.tell(), f.read())
    f.seek(0)
    f.write(b"XY")
with open("/data.bin", "rb") as f:
    print(f.read(3))
for ch in "12":
    with open("/log.txt", "a") as f:
        f.write(ch)
with open("/log.txt", "wt") as f:
    f.write("w")
with open("/log.txt", "a") as f:
    f.write("12")
print(open("/log.txt").read())
print("exclusive", errno_of(open, "/log.txt", "x"))
print("missing", errno_of(open, "/none.txt"))
try:
    open("/none/x.txt")
except OSError as e:
    print(e.args)

os.mkdir("/d1")
os.mkdir("/d1/d2")
os.mkdir("d1/d2/d3")
with open("/d1/d2/d3/deep.py", "w") as f:
    f.write("VALUE = 42\n")
print(sorted(os.listdir("/")))
print(os.listdir("/d1/d2/d3/"))
print(os.stat("/d1")[0], os.stat("/log.txt")[0], os.stat("/log.txt")[6])
print(os.stat("/log.txt")[8])  # the fixed file time of this system
print(os.stat("/")[0])

# Renames: across directories; onto a file replaces it; onto a directory or
# from a missing name fails and deletes nothing.
os.rename("/log.txt", "/d1/d2/moved.txt")
print(open("/d1/d2/moved.txt").read())
with open("/victim.txt", "w") as f:
    f.write("old")
os.rename("/d1/d2/moved.txt", "/victim.txt")
print(open("/victim.txt").read())
print("onto dir", errno_of(os.rename, "/victim.txt", "/d1"))
print("missing", errno_of(os.rename, "/nothing", "/victim.txt"))
print(open("/victim.txt").read())
os.rename("/d1/d2", "/d2moved")
print(os.listdir("/d2moved"), os.listdir("/d1"))
print("into itself", errno_of(os.rename, "/d2moved", "/d2moved/d3/x"))

# Removing: the kind must match; a directory must be empty.
print("rm dir", errno_of(os.remove, "/d1"))
print("rmdir file", errno_of(os.rmdir, "/victim.txt"))
print("rmdir full", errno_of(os.rmdir, "/d2moved"))
print("missing", errno_of(os.remove, "/none"))
print("mkdir again", errno_of(os.mkdir, "/d1"))
print("mkdir root", errno_of(os.mkdir, "/"))
os.rmdir("/d1")

# chdir into the volume: relative names resolve there, for open and os alike.
os.chdir("/d2moved/d3")
print(os.getcwd())
with open("rel.txt", "w") as f:
    f.write("rel")
print(open("/d2moved/d3/rel.txt").read(), sorted(os.listdir()))
print("chdir missing", errno_of(os.chdir, "/nope"), os.getcwd())
os.chdir("..")
print(os.getcwd(), os.listdir())
os.chdir("/")

st = os.statvfs("/")
print(st[0], st[2] > 200, st[3] < st[2], st[9])
os.utime("/victim.txt", (1700000000, 1700000000))
print(os.stat("/victim.txt")[8])
try:
    os.utime("/victim.txt", [1, 2])
except TypeError:
    print("utime TypeError")

# Modes.
for mode in ("rw", "rr", "q", "r++", "bt", ""):
    try:
        open("/victim.txt", mode)
    except ValueError:
        print("bad mode", repr(mode))
f = open("/victim.txt", "rb")
print(repr(f)[:11])
f.close()
f.close()
print("closed read", errno_of(f.read))
with open("/victim.txt") as f:
    print(type(f.read()).__name__)

# A second volume mounted on a directory of the first.
dev2 = RAMBlockDev(128)
storage.VfsFat.mkfs(dev2)
vfs2 = storage.VfsFat(dev2)
os.mkdir("/mnt")
storage.mount(vfs2, "/mnt")
with open("/mnt/inner.txt", "w") as f:
    f.write("inner")
print(os.listdir("/mnt"), "inner.txt" in os.listdir("/"))
print("across mounts", errno_of(os.rename, "/mnt/inner.txt", "/inner.txt"))
print("mkdir mount point", errno_of(os.mkdir, "/mnt"))
try:
    storage.mount(vfs2, "/victim.txt")
except RuntimeError:
    print("mount on file RuntimeError")
print("mount twice", errno_of(storage.mount, storage.VfsFat(dev2), "/mnt"))
storage.umount(vfs2)
print(os.listdir("/mnt"))

# A full volume: ENOSPC and the volume stays usable.
big = bytes(1024)
f = open("/fill.bin", "wb")
try:
    for i in range(1000):
        f.write(big)
except OSError as e:
    print("full", e.errno)
f.close()
print("mkdir full", errno_of(os.mkdir, "/nospace"))
os.remove("/fill.bin")
print(open("/victim.txt").read())

# Mounting rules.
try:
    storage.mount(42, "/mnt")
except TypeError:
    print("mount TypeError")
try:
    storage.disable_usb_drive()
except RuntimeError:
    print("usb fixed")
storage.umount("/")
print("umount again", errno_of(storage.umount, vfs))
print("vfsfat_ramdisk.py" in os.listdir("/"))

# The volume written through Python reads back in a fresh object.
vfs2 = storage.VfsFat(dev)
print(sorted(name for name, *_ in vfs2.ilistdir("/")))
print([t for t in vfs2.ilistdir(b"/d2moved")])
print(vfs2.label)
