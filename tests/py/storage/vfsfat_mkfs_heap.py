# A volume that VfsFat.mkfs creates is named by nothing but the C code that
# formats it; it must stay alive while the Python device's methods allocate.
# Strings left on the heap first give the collector different layouts to
# reuse a wrongly freed volume in.
import storage


class RAMBlockDev:
    def __init__(self, blocks):
        self.data = bytearray(blocks * 512)

    def readblocks(self, n, buf):
        buf[:] = self.data[n * 512 : n * 512 + len(buf)]

    def writeblocks(self, n, buf):
        self.data[n * 512 : n * 512 + len(buf)] = buf

    def count(self):
        return len(self.data) // 512


# One device for all rounds: mkfs makes a new volume object each time.
dev = RAMBlockDev(200)


def round_trip(k):
    junk = [str(n) for n in range(k)]
    storage.VfsFat.mkfs(dev)
    vfs = storage.VfsFat(dev)
    with vfs.open("/note.txt", "w") as f:
        f.write("k=%d " % k + "x" * 700)
    with vfs.open("/note.txt", "r") as f:
        text = f.read()
    names = [e[0] for e in vfs.ilistdir("/")]
    return len(junk), names, text[:6], len(text)


for k in (0, 30, 100, 180, 300, 450, 700):
    try:
        print(round_trip(k))
    except OSError as e:
        print(k, "OSError", e.errno)
