# Files written and dropped without close() on a FAT volume over a Python
# block device: the volume closes them at its next operation, so their new
# clusters are linked to their entries (no cluster is lost to the free count)
# and what was written is there, also after remounting the device.
import gc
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


def used_clusters(vfs):
    st = vfs.statvfs("/")
    return st[2] - st[3]


def cluster_count(size, csize):
    return (size + csize - 1) // csize


dev = RAMBlockDev(256)
storage.VfsFat.mkfs(dev)
vfs = storage.VfsFat(dev)
csize = vfs.statvfs("/")[0]
base = used_clusters(vfs)

# The same name rewritten and dropped many times: one file's clusters in use.
for i in range(300):
    f = vfs.open("/drop.bin", "wb")
    f.write(b"d%03d" % i * 3)
    f = None
    gc.collect()
print("rewritten, used", used_clusters(vfs) - base)
print(vfs.open("/drop.bin", "rb").read()[:8])

# Several files dropped at once (more than one waits for the next operation).
def write_and_drop(n):
    files = [vfs.open("/f%d.txt" % i, "w") for i in range(n)]
    for i in range(n):
        files[i].write(str(i) * (700 * i + 1))


def churn(depth):
    # Overwrites the stack where the files' last references were.
    return 0 if depth == 0 else churn(depth - 1) + 1


write_and_drop(5)
churn(20)
gc.collect()
sizes = sorted((e[0], e[3]) for e in vfs.ilistdir("/"))
print(sizes)
expect = sum(cluster_count(s, csize) for _, s in sizes)
print("used matches the files", used_clusters(vfs) - base == expect)

# A dropped file opened for reading leaves nothing behind.
r = vfs.open("/f3.txt", "r")
r = None
gc.collect()
print("after a dropped reader", used_clusters(vfs) - base == expect)

# The same device mounted afresh shows the same files and data.
again = storage.VfsFat(dev)
print(sorted((e[0], e[3]) for e in again.ilistdir("/")) == sizes)
print(again.open("/f2.txt", "r").read() == "2" * 1401)
print("used after remount", used_clusters(again) - base == expect)
