# struct: sizes and alignment, every code, byte orders, counts, offsets, and
# the errors for bad codes, value counts, ranges and buffer sizes.
import struct

def hexpack(fmt, *v):
    try:
        return struct.pack(fmt, *v).hex()
    except Exception as e:
        return type(e).__name__

for fmt in ["<bi", "bi", "@bi", "=bi", ">bi", "!bi", "b", "3s", "2x", "0i", "bhiq", "<bhiq", "qb", "bq", "hd",
            "e", "f", "d", "3b2H", "<10s2x", "2s3q", "", "<", "@"]:
    print(repr(fmt), struct.calcsize(fmt))

# Native order aligns each value to its size, from the start of the packed area.
print(hexpack("bi", 1, 2), hexpack("<bi", 1, 2), hexpack("bh", -1, -1), hexpack("bbq", 1, 2, 3))
# s packs one value into count bytes; x writes zeros and takes no value.
print(hexpack("3s", b"abcdef"), hexpack("5s", b"ab"), hexpack("0s", b"zz"), hexpack("b2xb", 1, 2))
print(hexpack("<2s", bytearray(b"xy")), hexpack("<3s", "str"))
# Integers at the limits of every size, in both orders.
for fmt, v in [("b", -128), ("B", 255), ("h", -32768), ("H", 65535), ("i", -2**31), ("I", 2**32 - 1),
               ("l", 2**31 - 1), ("L", 0), ("q", -2**63), ("Q", 2**64 - 1), ("q", 2**63 - 1), ("Q", 2**63),
               ("q", -1), ("Q", 5), ("i", 2**30), ("q", -2**30), ("Q", 2**40), ("I", True)]:
    print(fmt, v, hexpack("<" + fmt, v), hexpack(">" + fmt, v), struct.unpack("<" + fmt, struct.pack("<" + fmt, v)))
# Out of range: OverflowError.
for fmt, v in [("B", 256), ("B", -1), ("b", 128), ("b", -129), ("H", -1), ("h", 32768), ("I", -1),
               ("i", 2**31), ("q", 2**63), ("Q", -1), ("Q", 2**64), ("q", -2**63 - 1), ("L", 2**32)]:
    print(fmt, v, hexpack("<" + fmt, v))
# Floats: single, double and half precision.
for fmt, v in [("<f", 1.5), (">f", -0.25), ("<d", 0.5), (">d", 1024.0), ("<e", 1.0), ("<e", -2.0),
               ("<e", 65504.0), ("<e", 65520.0), ("<e", 70000.0), ("<e", float("inf")), ("<e", float("-inf")),
               ("<e", 0.0), ("<e", -0.0), ("<e", 6.1035156e-05), ("<e", 6.0e-05), ("<e", 5.9604645e-08),
               ("<e", 2.9802322e-08), ("<e", 2.0e-08), ("<e", 1.0e-10), ("<e", 0.33325195), ("<e", 1.0004883)]:
    print(fmt, v, hexpack(fmt, v))
for h in ["003c", "007c", "00fc", "0000", "0080", "0100", "ff03", "0004", "ff7b", "5535", "007e"]:
    print(h, struct.unpack("<e", bytes.fromhex(h)))
print(struct.unpack("<f", bytes.fromhex("0000c03f")), struct.unpack(">d", bytes.fromhex("3ff8000000000000")))

# Unpacking: value counts, s as one bytes value, x skipped.
print(struct.unpack("<b2xh3sQ", bytes.fromhex("ff0000feff616263") + bytes(8)))
print(struct.unpack("bi", bytes(8)), struct.unpack("2s2s", b"abcd"), struct.unpack("0s", b""))
print(struct.unpack_from("<I", bytes(range(8)), -4), struct.unpack_from("<H", bytes(range(8)), 6))
print(struct.unpack_from("<H", bytes(range(8))), struct.unpack_from(format="<B", buffer=b"\x07\x08", offset=1))

# pack_into writes at an offset (negative counts from the end).
buf = bytearray(8)
struct.pack_into("<H", buf, 2, 0x1234)
struct.pack_into(">H", buf, -2, 0x5678)
print(buf.hex())

errors = [
    lambda: struct.pack("ii", 1),
    lambda: struct.pack("ii", 1, 2, 3),
    lambda: struct.pack("3s"),
    lambda: struct.pack("z", 1),
    lambda: struct.pack("<?", True),
    lambda: struct.calcsize("<iy"),
    lambda: struct.calcsize("5"),
    lambda: struct.calcsize("99999999999999999999b"),
    lambda: struct.calcsize("2147483647i"),
    lambda: struct.calcsize("1073741824h1073741824h"),
    lambda: struct.pack("99999999999999999999x"),
    lambda: struct.pack("i", 1.5),
    lambda: struct.pack("i", "1"),
    lambda: struct.pack("3s", 5),
    lambda: struct.unpack("<i", b"abc"),
    lambda: struct.unpack("<i", b"abcde"),
    lambda: struct.unpack_from("<i", b"abc"),
    lambda: struct.unpack_from("<I", bytes(8), -9),
    lambda: struct.unpack_from("<I", bytes(8), 6),
    lambda: struct.unpack_from("<I", bytes(8), 100),
    lambda: struct.pack_into("<I", bytearray(3), 0, 1),
    lambda: struct.pack_into("<I", bytearray(8), 5, 1),
    lambda: struct.pack_into("<I", bytearray(8), -9, 1),
    lambda: struct.pack_into("<I", b"immutable", 0, 1),
    lambda: struct.unpack("<i", 5),
]
for f in errors:
    try:
        print("no error", f())
    except Exception as e:
        print(type(e).__name__)

# A wrong number of values is refused before anything is written; a value out
# of range stops the packing there, after the values before it.
buf = bytearray(b"\xaa" * 8)
try:
    struct.pack_into("<HH", buf, 0, 1)
except ValueError:
    pass
try:
    struct.pack_into("<HB", buf, 0, 1, 256)
except OverflowError:
    pass
print(buf.hex())

# Doubles beyond the single-precision range read as infinities.
print(struct.unpack(">d", bytes.fromhex("7fefffffffffffff")), struct.unpack("<d", bytes.fromhex("000000000000f0c7")))
