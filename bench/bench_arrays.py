# Typed arrays: appends, slicing, memoryview windows and byte searches.
from array import array

a = array("i")
for i in range(5000):
    a.append(i * 3 % 1001)
buf = bytearray()
for i in range(5000):
    buf.append(i & 0xFF)
m = memoryview(buf)
s = 0
for k in range(200):
    w = m[k : k + 64]
    s = (s + w[k % 64] + sum(a[k : k + 16])) % 1000003
    buf[k] = (buf[k] + 1) & 0xFF
print(s, len(a), buf.count(b"\x05"), b"\x10\x11" in buf)
