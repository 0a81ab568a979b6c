# Modules and packages imported from a FAT volume mounted at "/": the
# importer sees the mounted tree, not the run directory underneath.
import os
import storage
import sys


class RAMBlockDev:
    def __init__(self, blocks):
        self.data = bytearray(blocks * 512)

    def readblocks(self, n, buf):
        buf[:] = self.data[n * 512 : n * 512 + len(buf)]

    def writeblocks(self, n, buf):
        self.data[n * 512 : n * 512 + len(buf)] = buf

    def count(self):
        return len(self.data) // 512


dev = RAMBlockDev(200)
storage.VfsFat.mkfs(dev)
vfs = storage.VfsFat(dev)
storage.mount(vfs, "/")
os.mkdir("/lib")
os.mkdir("/lib/pkg")
with open("/lib/pkg/__init__.py", "w") as f:
    f.write("NAME = 'pkg'\n")
with open("/lib/pkg/sub_module.py", "w") as f:
    f.write("def twice(x):\n    return 2 * x\n" + "# padding\n" * 50)
with open("/flat.py", "w") as f:
    f.write("print('flat imported')\n")
import flat
import pkg
from pkg import sub_module
print(pkg.NAME, sub_module.twice(21))
try:
    import import_vfsfat_helper_missing
except ImportError:
    print("ImportError")
storage.umount("/")
print("import_vfsfat.py" in os.listdir("/"))
