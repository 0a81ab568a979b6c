# msgpack: the encodings chosen for each type and size class, ExtType,
# handlers, use_list, and the errors of short, truncated and malformed streams.
import io
import msgpack
from msgpack import ExtType

def packed(obj, **kw):
    b = io.BytesIO()
    msgpack.pack(obj, b, **kw)
    return b.getvalue()

def unpacked(data, **kw):
    return msgpack.unpack(io.BytesIO(data), **kw)

# Integers use signed forms only; -32 takes the int8 form.
for x in [0, 1, 127, 128, 200, 255, 256, 32767, 32768, -1, -31, -32, -128, -129, -32768, -32769, 2**30 - 1, -2**30]:
    print(x, packed(x).hex())
for obj in [None, False, True, 1.5, -0.25, "", "abc", "x" * 31, "x" * 32, "\u00e9", b"", b"ab", bytearray(b"cd"),
            [], [1, [2]], (1, 2), {}, {"a": 1}, ExtType(1, b""), ExtType(2, b"a"), ExtType(3, b"abc"),
            ExtType(4, b"abcd"), ExtType(5, b"x" * 8), ExtType(6, b"x" * 16), ExtType(127, b"x" * 17)]:
    print(repr(obj)[:40], packed(obj).hex())
for n in [255, 256, 65535, 65536]:
    print(n, packed("s" * n)[:6].hex(), packed(b"b" * n)[:6].hex(), packed(ExtType(9, b"e" * n))[:7].hex())
# (The 32-bit array form is checked by the differential test, in a fresh heap.)
for n in [15, 16, 4000]:
    print(n, packed([None] * n)[:5].hex())
for n in [15, 16, 300]:
    print(n, packed({i: None for i in range(n)})[:3].hex(), len(unpacked(packed({i: None for i in range(n)}))))

# Round trips of nested values.
v = [1, -2, "three", b"four", [5.5, None, True, False], {"k": [1, {"n": (2, 3)}]}, ExtType(7, b"\x00")]
print(unpacked(packed(v)))
print(unpacked(b"\x93\x01\x02\x03", use_list=False), unpacked(b"\x92\x91\x01\x90", use_list=False))
print(unpacked(b"\x92\x91\x01\x90"))

# Every lead byte class, decoded.
streams = ["7f", "e0", "ff", "a3616263", "d903616263", "da0001", "db00000001", "c403010203",
           "c50001ff", "c600000000", "ca3fc00000", "cb3ff8000000000000", "cc80", "cdffff", "ceffffffff",
           "cfffffffffffffffff", "d0ff", "d1ff00", "d2ff000000", "d38000000000000000", "c0", "c2", "c3",
           "dc0002c0c0", "dd00000001c3", "de0001a16101", "df00000000", "d4fe00", "c70101aa", "c800010102",
           "c9000000010303", "d5ff0102", "d601aabbccdd", "d7010000000000000001", "d801" + "00" * 16]
for h in streams:
    try:
        print(h, repr(unpacked(bytes.fromhex(h))))
    except Exception as e:
        print(h, type(e).__name__)

# ext_hook receives (code, data), negative codes included.
print(unpacked(bytes.fromhex("d4fe41"), ext_hook=lambda code, data: (code, data)))
def hook(code, data):
    return "ext %d %r" % (code, data)
print(unpacked(packed([ExtType(3, b"zz"), 1]), ext_hook=hook))

# default converts what msgpack cannot carry, once per object.
class Point:
    def __init__(self, x, y):
        self.x = x
        self.y = y
def encode(o):
    if isinstance(o, Point):
        return ExtType(1, bytes([o.x, o.y]))
    if isinstance(o, set):
        return sorted(o)
    return str(o)
print(unpacked(packed([Point(1, 2), {3, 1, 2}, 2**40], default=encode)))
print(unpacked(packed({"p": Point(3, 4)}, default=encode)))
class Holder:
    def conv(self, o):
        return "held"
print(unpacked(packed(object(), default=Holder().conv)))
# The handler's result is packed without the handler.
try:
    packed(object(), default=lambda o: object())
except ValueError:
    print("ValueError nested")
for bad in [2**40, {1, 2}, object(), [1, 2**64]]:
    try:
        packed(bad)
    except ValueError:
        print("ValueError", type(bad).__name__)

# Handlers must be plain functions or bound methods (a closure is refused).
def make_closure():
    k = 1
    def f(o):
        return k
    return f
for h in [5, "f", make_closure(), Point, print]:
    for fn in [lambda: packed(1, default=h), lambda: unpacked(b"\xd4\x01\x00", ext_hook=h)]:
        try:
            fn()
            print("accepted", type(h).__name__)
        except ValueError:
            print("ValueError", type(h).__name__)

# ExtType: code range, properties, equality.
e = ExtType(5, b"ab")
print(e, e.code, e.data, e == ExtType(5, b"ab"), e == ExtType(6, b"ab"))
e.code = 127
e.data = b"new"
print(e.code, e.data)
for code in [-1, 128]:
    try:
        e.code = code
    except AttributeError:
        print("AttributeError", code)
    try:
        ExtType(code, b"")
    except ValueError:
        print("ValueError", code)
print(ExtType(code=0, data=b"k"))

# Stream errors: end of stream, short reads, unassigned lead byte.
for h in ["", "c1", "a2", "a261", "92", "9201", "dc00", "c403ab", "d4", "d401", "cd01", "cf0102", "81a161",
          "dbffffffff", "ddffffffff", "dfffffffff", "c6ffffffff00", "c9ffffffff01"]:
    try:
        print(h, unpacked(bytes.fromhex(h)))
    except (EOFError, ValueError) as e:
        print(h, type(e).__name__)
# Several objects back to back, then the end.
s = io.BytesIO(packed(1) + packed("two") + packed([3]))
print(msgpack.unpack(s), msgpack.unpack(s), msgpack.unpack(s))
try:
    msgpack.unpack(s)
except EOFError:
    print("EOFError at end")

# Deep nesting raises instead of overflowing the C stack (or, when the heap
# runs out first, MemoryError).
try:
    unpacked(b"\x91" * 100000 + b"\xc0")
    print("deep ok")
except (RuntimeError, MemoryError):
    print("deep raised")
a = []
a.append(a)
d = {}
d["k"] = [d]
for obj in [a, d]:
    try:
        packed(obj)
    except RuntimeError:
        print("cycle RuntimeError")

# The stream must offer the needed operation.
for s in [5, None, "text"]:
    try:
        msgpack.pack(1, s)
    except (TypeError, OSError, AttributeError) as e:
        print(type(e).__name__)

# Only exact dicts are maps: an OrderedDict needs a default handler.
from collections import OrderedDict
try:
    packed(OrderedDict([("a", 1)]))
except ValueError:
    print("ValueError OrderedDict")
print(unpacked(packed(OrderedDict([("a", 1), ("b", 2)]), default=lambda o: list(o.items()))))
print(unpacked(bytes.fromhex("cb7fefffffffffffff")), unpacked(bytes.fromhex("cbc7f0000000000000")))
