# array.array: construction from every kind of initializer, element types and
# their ranges, growth, slicing, operators and iteration.
from array import array

for code, values in [("b", [-128, 0, 127]), ("B", [0, 255]), ("h", [-32768, 32767]), ("H", [65535]),
                     ("i", [-2**31, 2**31 - 1]), ("I", [2**32 - 1]), ("l", [-5]), ("L", [7]),
                     ("q", [-2**63, 2**63 - 1]), ("Q", [2**64 - 1]), ("f", [1.5, -0.25]), ("d", [2.25])]:
    a = array(code, values)
    print(code, a, list(a), len(a), a[0], a[-1])

# Out-of-range values are refused.
for code, bad in [("b", 128), ("b", -129), ("B", -1), ("B", 256), ("h", 2**15), ("H", -1),
                  ("i", 2**31), ("I", -1), ("I", 2**32), ("q", 2**63), ("Q", -1)]:
    try:
        array(code, [bad])
        print(code, bad, "stored")
    except OverflowError:
        print(code, bad, "OverflowError")

for bad_code in ["x", "z", "bb"]:
    try:
        array(bad_code)
    except (ValueError, TypeError) as e:
        print(repr(bad_code), type(e).__name__)

# Initializers: empty, iterable of unknown length, bytes (copied raw).
print(array("i"), array("h", range(4)), array("H", (x * 2 for x in range(3))))
print(array("h", b"\x01\x00\x02\x00"), array("B", bytearray(b"\x05\x06")))
try:
    array("h", b"abc")
except ValueError:
    print("ValueError: bytes length")
try:
    array("i", ["a"])
except TypeError:
    print("TypeError: element type")

# append and extend (from iterables, buffers and itself).
a = array("i", [1, 2])
for v in range(3, 12):
    a.append(v)
print(a, len(a))
a.extend([100, 200])
a.extend(array("i", [7]))
print(a[-3:])
b = array("h", [1, 2])
b.extend(b)
print(b)
b += array("h", [9])
print(b)

# Indexing and slicing (step 1 only), slice assignment growing and shrinking.
c = array("i", range(10))
print(c[2:5], c[:-7], c[8:100], c[5:2])
c[0] = -1
c[-1] = 99
c[2:5] = array("i", [0])
print(c)
c[1:1] = array("i", [7, 7, 7])
print(c)
c[:] = array("i", [])
print(c, len(c))
try:
    c[10]
except IndexError:
    print("IndexError")

# Concatenation, repetition and equality.
x = array("B", [1, 2])
print(x + array("B", [3]), x * 3, 2 * x, x * 0, x * -1)
x *= 2
print(x)
x *= 0
print(x, len(x))
print(array("B", [1, 2]) == array("B", [1, 2]), array("B", [1, 2]) == array("B", [1, 3]),
      array("B", [1]) == [1])
print(bool(array("i")), bool(array("i", [0])))

# Iteration and summing.
total = 0
for v in array("h", [5, 6, 7]):
    total += v
print(total, sum(array("f", [0.5, 0.25])), max(array("b", [-3, 4, 1])))
