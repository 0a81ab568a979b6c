# A Python block device that raises in the middle of a FAT operation: the
# operation fails with the device's own exception, and the volume stays in
# step with the device: files closed before are intact, new files can be
# written and read back through the same volume object, and the device mounts
# afresh with the same contents. Every read and every write of a small
# scenario fails once in turn, raising before it touches the buffer or after
# half of it (garbage read into the sector window, a torn write).
import storage


class DeviceFault(Exception):
    pass


class FaultyDev:
    def __init__(self, data):
        self.size = 512
        self.data = bytearray(data)
        self.fail_at = None  # ("r" or "w", n, torn)
        self.count = {"r": 0, "w": 0}

    def hit(self, kind, buf, n):
        self.count[kind] += 1
        f = self.fail_at
        if f is None or f[0] != kind or f[1] != self.count[kind]:
            return False
        self.fail_at = None
        if f[2]:
            half = len(buf) // 2
            if kind == "r":
                buf[:half] = b"\xa5" * half
            else:
                self.data[n * self.size : n * self.size + half] = buf[:half]
        raise DeviceFault(kind + str(f[1]))

    def readblocks(self, n, buf):
        self.hit("r", buf, n)
        buf[:] = self.data[n * self.size : n * self.size + len(buf)]

    def writeblocks(self, n, buf):
        self.hit("w", buf, n)
        self.data[n * self.size : n * self.size + len(buf)] = buf

    def ioctl(self, op, arg):
        if op == 4:
            return len(self.data) // self.size
        if op == 5:
            return self.size


def read(vfs, path):
    with vfs.open(path, "rb") as f:
        return f.read()


def write(vfs, path, data):
    with vfs.open(path, "wb") as f:
        f.write(data)


KEEP = b"kept file " * 60


def scenario(vfs):
    write(vfs, "/a.bin", b"A" * 1500)
    vfs.mkdir("/d")
    write(vfs, "/d/b.bin", b"B" * 700)
    vfs.rename("/a.bin", "/d/a2.bin")
    vfs.remove("/d/b.bin")
    return sorted(e[0] for e in vfs.ilistdir("/d"))


# The base image: a fresh volume holding one closed file.
dev = FaultyDev(bytearray(72 * 512))
storage.VfsFat.mkfs(dev)
write(storage.VfsFat(dev), "/keep.bin", KEEP)
base = bytes(dev.data)

# How many reads and writes the scenario makes.
probe = FaultyDev(base)
pvfs = storage.VfsFat(probe)
probe.count = {"r": 0, "w": 0}
print("scenario", scenario(pvfs))
totals = dict(probe.count)
probe = pvfs = None

problems = []
runs = 0
for kind in ("r", "w"):
    for torn in (False, True):
        for n in range(1, totals[kind] + 1):
            dev = vfs = again = None
            dev = FaultyDev(base)
            vfs = storage.VfsFat(dev)
            dev.count = {"r": 0, "w": 0}
            dev.fail_at = (kind, n, torn)
            runs += 1
            where = "%s%d%s" % (kind, n, " torn" if torn else "")
            try:
                scenario(vfs)
                problems.append(where + ": no exception")
            except DeviceFault as e:
                if str(e) != kind + str(n):
                    problems.append(where + ": raised " + str(e))
            except Exception as e:
                problems.append(where + ": raised " + type(e).__name__ + " " + str(e))
            try:
                if read(vfs, "/keep.bin") != KEEP:
                    problems.append(where + ": kept file changed")
                write(vfs, "/new.bin", b"N" * 900)
                if read(vfs, "/new.bin") != b"N" * 900:
                    problems.append(where + ": new file reads back wrong")
                vfs.umount()
                again = storage.VfsFat(dev)
                if read(again, "/keep.bin") != KEEP or read(again, "/new.bin") != b"N" * 900:
                    problems.append(where + ": remounted volume differs")
            except Exception as e:
                problems.append(where + ": afterwards " + type(e).__name__ + " " + str(e))
print("every fault raised by its device and left the volume usable", runs > 20, problems)
