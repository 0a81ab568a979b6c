# Bitmap storage, item access and errors; Palette colours and transparency;
# ColorConverter conversions.
import displayio


def setitem(o, i, v):
    o[i] = v


def delitem(o, i):
    del o[i]


def err(f):
    try:
        f()
        print("no error")
    except Exception as e:
        print(type(e).__name__)


for args in [(3, 2, 2), (33, 1, 2), (1, 1, 65536), (1, 1, 257), (1, 1, 17), (2, 1, 4), (0, 0, 2), (0, 5, 300)]:
    b = displayio.Bitmap(*args)
    print(args, b.width, b.height, b.bits_per_value, len(bytes(memoryview(b))))

for args in [(-1, 1, 2), (1, 32768, 2), (1, 1, 0), (1, 1, 65537)]:
    err(lambda: displayio.Bitmap(*args))
err(lambda: displayio.Bitmap(1, 1))
err(lambda: displayio.Bitmap(1, 1, 2, width=3))

# 1 bit: pixel 0 is the top bit of the first byte, row 1 starts a word on.
b = displayio.Bitmap(16, 2, 2)
b[0, 0] = 1
b[7, 0] = 1
b[8, 0] = 1
b[16 + 9] = 1
print(list(bytes(memoryview(b))))
print(b[9, 1], b[25], b[1, 1])

b = displayio.Bitmap(3, 2, 4)
b[5] = 3
print(b[2, 1], b[5])
for index in [-1, 6, (3, 0), (0, 2), (-1, 0)]:
    err(lambda: b[index])
err(lambda: setitem(b, 0, 4))
err(lambda: setitem(b, 0, -1))
err(lambda: b[0:1])
err(lambda: delitem(b, 0))
b.fill(2)
print([b[i] for i in range(6)])
err(lambda: b.fill(4))
b.dirty(x1=10, y1=10, x2=2, y2=2)
b.dirty()

w = displayio.Bitmap(2, 1, 65536)
w[1, 0] = 0xBEEF
print(memoryview(w)[1] == 0xBEEF, len(memoryview(w)))

d = displayio.Bitmap(2, 2, 2)
d.deinit()
err(lambda: d[0])
err(lambda: d.fill(0))
err(lambda: d.width)

p = displayio.Palette(4)
print(len(p), bool(p), [hex(c) for c in p])
p[0] = b"\x12\x34\x56"
p[1] = (1, 2, 3)
p[2] = bytearray(b"\xaa\xbb\xcc\xdd")
p[-1] = 0xFFFFFF
print([hex(c) for c in p])
for bad in [0x1000000, -1, "red", b"\x01\x02", b"\x01\x02\x03\x04\x05", 1.5]:
    err(lambda: setitem(p, 0, bad))
import array
err(lambda: setitem(p, 0, array.array("H", [1, 2, 3])))
p[0] = array.array("b", [1, 2, 3])
print(hex(p[0]))
err(lambda: p[4])
err(lambda: p[0:1])
err(lambda: delitem(p, 0))
p.make_transparent(2)
print(p.is_transparent(2), p.is_transparent(1))
p.make_opaque(2)
print(p.is_transparent(2))
err(lambda: p.make_transparent(4))
err(lambda: p.make_transparent("0"))
print(p.dither)
p.dither = True
print(p.dither, displayio.Palette(2, dither=True).dither)
err(lambda: displayio.Palette(0))
err(lambda: displayio.Palette(32768))

cs = displayio.Colorspace
print(cs.RGB565, cs.BGR555_SWAPPED, cs.L8)
for space, value in [(cs.RGB888, 0x123456), (cs.RGB565, 0xFFFF), (cs.RGB565, 0xF800), (cs.RGB555, 0x7FFF),
                     (cs.L8, 0x80), (cs.BGR565, 0x001F), (cs.RGB565_SWAPPED, 0x00F8)]:
    c = displayio.ColorConverter(input_colorspace=space)
    print(space, hex(c.convert(value)))
c = displayio.ColorConverter()
print(hex(c.convert(0x123456)), c.dither)
c.make_transparent(0x123456)
print(c.convert(0x123456), hex(c.convert(0x123457)))
err(lambda: c.make_transparent(1))
c.make_opaque(0)
print(hex(c.convert(0x123456)))
err(lambda: c.convert("x"))
err(lambda: displayio.ColorConverter(input_colorspace=1))
c.dither = True
print(c.dither)
