# A FAT volume mounted below the root: every path through it names the part
# after the mount point, which the file and os calls must keep valid while
# they allocate.
import os
import storage


class RAMBlockDev:
    def __init__(self, blocks):
        self.data = bytearray(blocks * 512)

    def readblocks(self, n, buf):
        buf[:] = self.data[n * 512 : n * 512 + len(buf)]

    def writeblocks(self, n, buf):
        self.data[n * 512 : n * 512 + len(buf)] = buf

    def ioctl(self, op, arg):
        if op == 4:
            return len(self.data) // 512
        if op == 5:
            return 512


dev = RAMBlockDev(128)
storage.VfsFat.mkfs(dev)
# A name of its own: other runs of the suite may share this directory.
name = "_sub_%s_scratch" % "".join("%02x" % b for b in os.urandom(4))
mnt = "/" + name
os.mkdir(name)
try:
    storage.mount(storage.VfsFat(dev), mnt)
    os.mkdir(mnt + "/dir")
    for i in range(4):
        with open(mnt + "/dir/f%d.txt" % i, "w") as f:
            f.write("file %d" % i)
    os.rename(mnt + "/dir/f0.txt", mnt + "/g0.txt")
    os.remove(mnt + "/dir/f1.txt")
    print(sorted(os.listdir(mnt)), sorted(os.listdir(mnt + "/dir")))
    print(os.stat(mnt + "/dir/f2.txt")[6])
    os.chdir(mnt + "/dir")
    with open("f3.txt") as f:
        print(f.read())
    os.chdir("/")
    with open(mnt + "/g0.txt") as f:
        print(f.read())
finally:
    try:
        storage.umount(mnt)
    except OSError:
        pass  # never mounted
    os.rmdir(name)
print(name in os.listdir())
