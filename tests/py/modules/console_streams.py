# exp: by hand
# The console streams: stdin at the end of input reads empty, writes count bytes;
# under a host run sys.stderr goes where tracebacks go.
import sys
print(repr(sys.stdin.readline()), repr(sys.stdin.read()), repr(sys.stdin.read(3)))
for line in sys.stdin:
    print("never", line)
n = sys.stdout.write("written\n")
print(n)
print("to stderr", file=sys.stderr)
try:
    sys.stdout.read()
except OSError:
    print("OSError")
