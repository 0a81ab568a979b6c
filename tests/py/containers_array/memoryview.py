# memoryview: views share storage, slices are views, casts reinterpret bytes,
# and views of read-only objects refuse stores.
from array import array

ba = bytearray(b"abcdef")
m = memoryview(ba)
print(len(m), m[0], m[-1], bytes(m), list(m[1:3]))
m[0] = 65
print(ba)
sub = m[2:5]
print(len(sub), bytes(sub), sub[0])
sub[0] = 67
print(ba)
# A slice of a slice keeps counting from the original start.
print(bytes(sub[1:]), sub[1:][0])
sub[1:3] = b"XY"
print(ba)
try:
    sub[0:2] = b"toolong"
except ValueError:
    print("ValueError: length must match")

# Views of bytes are read-only.
rm = memoryview(b"xyz")
print(rm[1], bytes(rm[::1]))
try:
    rm[0] = 1
except TypeError:
    print("TypeError: read-only")
try:
    rm[0:1] = b"a"
except TypeError:
    print("TypeError: read-only slice")

# A view of a view shares the same storage.
mm = memoryview(m[1:])
mm[0] = 33
print(ba)

# cast reinterprets the bytes in native (little-endian) order.
four = bytearray(b"\x01\x00\x00\x00\x02\x00\x00\x00")
mi = memoryview(four).cast("I")
print(len(mi), list(mi))
mi[1] = 0x01020304
print(four)
print(len(memoryview(bytearray(4)).cast("I")), list(memoryview(b"\x01\x02\x03\x04").cast("H")))
try:
    memoryview(bytearray(3)).cast("I")
except TypeError:
    print("TypeError: size not a multiple")

# Views of arrays keep the element type.
arr = array("h", [1, -2, 3])
ma = memoryview(arr)
print(len(ma), ma[1], list(ma))
ma[0] = -7
print(arr)

# Equality compares the viewed bytes; no buffer compares unequal.
print(memoryview(b"ab") == b"ab", memoryview(b"ab") == bytearray(b"ab"),
      memoryview(b"ab") == memoryview(b"ab"), memoryview(b"ab") == b"ac")
print(memoryview(b"\x00\xff").hex(), bytes(memoryview(bytearray(b"q"))))
for bad in [lambda: memoryview(5), lambda: memoryview()]:
    try:
        bad()
    except TypeError:
        print("TypeError")

# A view (and a slice of it) keeps the storage alive when nothing else refers
# to the viewed object any more.
import gc

window = memoryview(bytearray(b"0123456789" * 10))[5:15]
from_bytes = memoryview(bytes(range(40, 90)))[3:6]
gc.collect()
junk = [bytearray(b"x" * 100) for _ in range(50)]
print(bytes(window), list(from_bytes), len(junk))
