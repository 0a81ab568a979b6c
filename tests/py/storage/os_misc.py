# os globals other than the filesystem calls: getenv over settings.toml,
# urandom, uname, sep, and the bare root.
import os

print(os.getenv("QUOTED"), type(os.getenv("QUOTED")).__name__)
print(os.getenv("NUMBER"), type(os.getenv("NUMBER")).__name__)
print(os.getenv("MISSING"), os.getenv("MISSING", "fallback"))
r = os.urandom(16)
print(type(r).__name__, len(r), len(os.urandom(0)))
u = os.uname()
print(u.sysname, u.nodename, u.machine)
print(u[0] == u.sysname, len(u))
print(os.sep, os.unlink is os.remove)
print(os.stat("/"))
print(os.getcwd())
os.chdir("/")
print(os.getcwd())
try:
    os.urandom(-1)
except ValueError:
    print("ValueError")
