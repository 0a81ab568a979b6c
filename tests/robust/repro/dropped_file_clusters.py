# Reproducer (storage): clusters of dropped, unclosed files leak.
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


dev = RAMBlockDev(256)
storage.VfsFat.mkfs(dev)
vfs = storage.VfsFat(dev)
storage.mount(vfs, "/")
print("free clusters", os.statvfs("/")[3])
# Each file written and dropped without close() on a volume over a Python block
# device keeps its newly allocated cluster for ever: the finaliser cannot call
# the block device, so it only marks the file closed and the cluster is never
# linked to the directory entry nor freed. The free count falls by one per
# dropped file until the volume is full (ENOSPC) although it holds one file.
for i in range(400):
    f = open("/drop.bin", "wb")
    f.write(b"d" * 10)
    f = None
    gc.collect()
print("free clusters", os.statvfs("/")[3])
