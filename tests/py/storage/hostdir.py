# The run directory as the root filesystem: files, directories and imports
# go through the mount table and stay inside the directory.
import os

# A scratch directory of its own, so that runs of several builds at the same
# time do not meet.
base = "/_hostdir_" + "".join("%02x" % b for b in os.urandom(4))


def clean(path):
    for name in os.listdir(path):
        if os.stat(path + "/" + name)[0] & 0x4000:
            clean(path + "/" + name)
            os.rmdir(path + "/" + name)
        else:
            os.remove(path + "/" + name)


print("hostdir.py" in os.listdir("/"), "hostdir.py" in os.listdir())
print(os.stat("/hostdir.py")[0], os.stat("/")[0])
# ".." at the top stays at the top.
print(sorted(os.listdir("/..")) == sorted(os.listdir("/")))
try:
    open("/../../../../etc/hostname")
except OSError as e:
    print("outside", e.errno)

os.mkdir(base)
os.chdir(base)
print(os.getcwd() == base)
with open("mod_in_scratch.py", "w") as f:
    f.write("X = 'imported from the scratch directory'\n")
with open("data.txt", "w") as f:
    f.write("one\ntwo\n")
with open(base + "/data.txt") as f:
    print(f.readlines())
with open("data.txt", "rb") as f:
    f.seek(4)
    print(f.read())
os.rename("data.txt", "renamed.txt")
print(sorted(os.listdir()))
print("rename onto dir", end=" ")
os.mkdir("d")
try:
    os.rename("renamed.txt", "d")
except OSError as e:
    print(e.errno)
try:
    os.remove("d")
except OSError as e:
    print("remove dir", e.errno)
os.rmdir("d")
try:
    os.chdir("missing")
except OSError as e:
    print("chdir missing", e.errno, os.getcwd() == base)
os.chdir("/")

import sys
sys.path.append(base)
import mod_in_scratch
print(mod_in_scratch.X)
sys.path.pop()

clean(base)
os.rmdir(base)
print(base[1:] in os.listdir("/"))
