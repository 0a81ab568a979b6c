# Ten thousand open/close cycles of files on a FAT volume, plus files dropped
# without closing: no handle, buffer or directory entry may leak, so the last
# cycle behaves like the first and the volume's free space comes back.
import gc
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


# Mounted at "/" the volume hides the run directory, so nothing is written
# beside the program.
dev = RAMBlockDev(256)
storage.VfsFat.mkfs(dev)
vfs = storage.VfsFat(dev)
storage.mount(vfs, "/")
free0 = os.statvfs("/")[3]

bad = 0
for i in range(10000):
    name = "/f%d.txt" % (i % 7)
    with open(name, "w") as f:
        f.write("cycle %d\n" % i)
    with open(name) as f:
        if f.read() != "cycle %d\n" % i:
            bad += 1
    if i % 3 == 0:
        os.remove(name)
print("cycles", bad)

# Opened and dropped without close: the collector must close them.
with open("/keep.txt", "w") as f:
    f.write("kept")
for i in range(2000):
    f = open("/keep.txt")
    f.read(2)
    f = None
    if i % 100 == 0:
        gc.collect()
gc.collect()
with open("/keep.txt") as f:
    print("dropped", f.read())

for n in os.listdir("/"):
    os.remove("/" + n)
print("empty", os.listdir("/"), os.statvfs("/")[3] == free0)

# Opening files that do not exist, over and over, fails the same way each time.
errs = set()
for i in range(3000):
    try:
        open("/missing%d" % i)
    except OSError as e:
        errs.add(e.errno)
print("missing", sorted(errs))
storage.umount("/")
print("done")
