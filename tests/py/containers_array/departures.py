# Where typed arrays differ from CPython by design.
from array import array

# Only step-1 slices.
for bad in [lambda: array("i", [1, 2, 3])[::2], lambda: bytearray(b"abc")[::-1]]:
    try:
        bad()
    except NotImplementedError:
        print("NotImplementedError: step")

# Slice assignment needs the same element size (ValueError) and a typed source.
c = array("i", [1, 2])
try:
    c[0:1] = array("h", [1])
except ValueError:
    print("ValueError: element size")
try:
    c[0:1] = [5]
except NotImplementedError:
    print("NotImplementedError: list source")

# Deleting a single element is not supported; slices may be deleted.
d = bytearray(b"abc")
try:
    del d[0]
except TypeError:
    print("TypeError: item deletion")
del d[0:1]
print(d)

# Comparisons: raw bytes; signed element types compare only for equality.
print(array("B", [1]) == b"\x01", array("B", [1, 2]) < array("B", [1, 3]), bytearray(b"\x01") == array("B", [1]))
try:
    array("b", [1]) < array("b", [2])
except NotImplementedError:
    print("NotImplementedError: signed order")
print(array("b", [1]) == array("b", [1]), array("h", [1]) == 5, array("h", [1]) < 5)
try:
    array("b", [1]) == array("h", [1])
except NotImplementedError:
    print("NotImplementedError: mixed types")

# `in` on arrays and views: buffers give False, numbers are refused.
print(b"\x01" in array("B", [1]), "x" in array("B", [1]))
try:
    1 in array("i", [1])
except NotImplementedError:
    print("NotImplementedError: number in array")

# A view keeps reading the storage it was made from, even after the
# bytearray grew and moved its content elsewhere.
ba = bytearray(b"keep")
view = memoryview(ba)
for i in range(50):
    ba.extend(b"0123456789")
print(bytes(view), len(view), len(ba))

# Casting a view that does not start on a whole element is refused.
try:
    memoryview(bytearray(8))[1:5].cast("I")
except ValueError:
    print("ValueError: misaligned cast")

# Repetition counts that cannot fit are refused in an orderly way.
for count in [2 ** 40, 2 ** 29]:
    try:
        bytearray(b"ab") * count
        print("made")
    except (OverflowError, MemoryError):
        print("refused")
print(len(bytearray(b"ab") * -3), array("i", [1]) * 0)

# memoryview has no printer of its own.
print(repr(memoryview(b"")))
