# bytearray: construction, mutation, slices, byte-string methods and operators.

print(bytearray(), bytearray(3), bytearray(b"ab"), bytearray([65, 66]), bytearray(range(3)))
print(bytearray("h\u00e9", "utf-8"), bytearray(memoryview(b"xy")), bytearray(bytearray(b"z")))
for bad in [lambda: bytearray("text"), lambda: bytearray(-1), lambda: bytearray([256]),
            lambda: bytearray(["a"]), lambda: bytearray(3, "utf-8")]:
    try:
        bad()
        print("no error")
    except (TypeError, ValueError) as e:
        print(type(e).__name__)

ba = bytearray(b"hello")
ba[0] = 72
ba.append(33)
ba.extend(b" world")
ba.extend([33, 33])
print(ba, len(ba), ba[0], ba[-1], ba[1:3])
try:
    ba[0] = 256
except ValueError:
    print("ValueError: byte range")

# Slice assignment: same length, growing, shrinking, deletion, from itself.
s = bytearray(b"abcdef")
s[0:2] = b"XY"
print(s)
s[1:2] = b"1234"
print(s)
s[2:6] = b""
print(s)
del s[0:2]
print(s)
t = bytearray(b"abc")
t[1:2] = t
print(t)
t[:] = bytearray(b"new")
print(t)

# Operators.
print(bytearray(b"ab") + b"cd", bytearray(b"ab") * 2, 3 * bytearray(b"-"), bytearray(b"x") * 0)
acc = bytearray()
acc += b"12"
acc += bytearray(b"3")
acc *= 2
print(acc)
print(b"bc" in bytearray(b"abcd"), b"x" in bytearray(b"abcd"), bytearray(b"") in bytearray(b"a"))
print(bytearray(b"ab") == b"ab", bytearray(b"ab") == bytearray(b"ab"), bytearray(b"ab") != b"ab",
      bytearray(b"a") < bytearray(b"b"), bytearray(b"b") <= b"a", bytearray(b"ab") > b"a")
print(bool(bytearray()), bool(bytearray(1)))
try:
    hash(bytearray())
except TypeError:
    print("TypeError: unhashable")

# Methods shared with bytes (results shown as bytes to compare contents).
b = bytearray(b"  Hello World  ")
print(bytes(b.strip()), bytes(b.lower()), bytes(b.upper()), b.find(b"World"), b.count(b"l"))
print([bytes(p) for p in bytearray(b"a,b,,c").split(b",")], bytes(bytearray(b"-").join([b"x", b"y"])))
print(bytearray(b"abc").startswith(b"ab"), bytearray(b"abc").endswith(b"bc"), bytes(bytearray(b"aXa").replace(b"a", b"o")))
print(bytearray(b"\x00\x7f\x80\xff").hex(), bytearray.fromhex("0aff10"), bytearray(b"caf\xc3\xa9").decode())
print(bytearray(b"123").isdigit(), bytearray(b"abc").isalpha(), bytearray(b" ").isspace())

# Iteration yields integers.
print(list(bytearray(b"AZ")), [c for c in bytearray(b"\x01\x02")])
