# alphablend in L8 and the four 5-6-5 colourspaces, both blend modes and the
# skip indices; dither with both algorithms to 1-bit and 16-bit targets.
import bitmaptools
import displayio

CS = displayio.Colorspace


def show(b, fmt="%d"):
    for y in range(b.height):
        print(" ".join(fmt % b[x, y] for x in range(b.width)))
    print()


def err(f):
    try:
        f()
        print("no error")
    except Exception as e:
        print(type(e).__name__)


def pattern(w, h, n, mul, add):
    b = displayio.Bitmap(w, h, n)
    for y in range(h):
        for x in range(w):
            b[x, y] = (x * mul + y * add + 7) % n
    return b


a8 = pattern(5, 3, 256, 53, 97)
b8 = pattern(5, 3, 256, 31, 71)
for i, kw in enumerate([{}, {"factor_1": 1.0, "factor_2": 0.0}, {"factor_1": 0.25}, {"factor_1": 0.7, "factor_2": 0.6},
           {"blendmode": bitmaptools.BlendMode.Screen}, {"factor_1": 0.3, "blendmode": bitmaptools.BlendMode.Screen},
           {"factor_1": 2.0, "factor_2": 1.5}, {"factor_1": 0.0, "factor_2": 0.0},
           {"skip_source1_index": 7, "skip_source2_index": 7 + 31}, {"skip_source2_index": 7, "factor_1": 0.8}]):
    d = displayio.Bitmap(5, 3, 256)
    d.fill(200)
    bitmaptools.alphablend(d, a8, b8, CS.L8, **kw)
    print("L8 case", i)
    show(d)
# Both sources skipped at (0, 0): the destination keeps its value.
d = displayio.Bitmap(5, 3, 256)
d.fill(200)
bitmaptools.alphablend(d, a8, b8, CS.L8, skip_source1_index=7, skip_source2_index=7)
show(d)

a16 = pattern(4, 3, 65536, 4099, 12345)
b16 = pattern(4, 3, 65536, 30001, 999)
for cs in [CS.RGB565, CS.RGB565_SWAPPED, CS.BGR565, CS.BGR565_SWAPPED]:
    for i, kw in enumerate([{}, {"factor_1": 0.9, "factor_2": 0.4}, {"blendmode": bitmaptools.BlendMode.Screen},
               {"factor_1": 1.7, "factor_2": 1.2}, {"skip_source2_index": 7, "skip_source1_index": 4099 + 7}]):
        d = displayio.Bitmap(4, 3, 65536)
        bitmaptools.alphablend(d, a16, b16, cs, **kw)
        print(cs, "case", i)
        show(d, "%04x")

err(lambda: bitmaptools.alphablend(displayio.Bitmap(5, 2, 256), a8, b8, CS.L8))
err(lambda: bitmaptools.alphablend(displayio.Bitmap(5, 3, 65536), a8, b8, CS.L8))
err(lambda: bitmaptools.alphablend(displayio.Bitmap(5, 3, 256), a8, b8, CS.RGB565))
err(lambda: bitmaptools.alphablend(displayio.Bitmap(4, 3, 65536), a16, b16, CS.RGB888))
err(lambda: bitmaptools.alphablend(displayio.Bitmap(4, 3, 65536), a16, b16, 1))
err(lambda: bitmaptools.alphablend(displayio.Bitmap(4, 3, 65536), a16, None, CS.RGB565))

# Dither: a grey ramp, uniform mid grey, white, and colour sources; rows wider
# than 32 pixels check the 1-bit packing.
def ramp(w, h):
    b = displayio.Bitmap(w, h, 256)
    for y in range(h):
        for x in range(w):
            b[x, y] = (x * 255 // (w - 1) + y * 17) % 256
    return b


def uniform(w, h, v):
    b = displayio.Bitmap(w, h, 256)
    b.fill(v)
    return b


def show_bits(b):
    for y in range(b.height):
        print("".join("#" if b[x, y] else "." for x in range(b.width)))
    print()


for name, src in [("ramp", ramp(40, 6)), ("grey", uniform(37, 5, 128)), ("white", uniform(9, 3, 255)),
                  ("dark", uniform(9, 3, 20))]:
    for alg in [bitmaptools.DitherAlgorithm.Atkinson, bitmaptools.DitherAlgorithm.FloydStenberg]:
        d = displayio.Bitmap(src.width, src.height, 2)
        bitmaptools.dither(d, src, CS.L8, alg)
        print(name, alg)
        show_bits(d)
c16 = pattern(12, 4, 65536, 5003, 17011)
for cs in [CS.RGB565, CS.RGB565_SWAPPED, CS.BGR565, CS.BGR565_SWAPPED]:
    d = displayio.Bitmap(12, 4, 65536)
    bitmaptools.dither(d, c16, cs, algorithm=bitmaptools.DitherAlgorithm.FloydStenberg)
    print(cs)
    show(d, "%04x")
d = displayio.Bitmap(1, 1, 2)
bitmaptools.dither(d, uniform(1, 1, 200), CS.L8)
show_bits(d)
err(lambda: bitmaptools.dither(displayio.Bitmap(4, 4, 2), ramp(5, 4), CS.L8))
err(lambda: bitmaptools.dither(displayio.Bitmap(5, 4, 16), ramp(5, 4), CS.L8))
err(lambda: bitmaptools.dither(displayio.Bitmap(5, 4, 2), ramp(5, 4), CS.RGB565))
err(lambda: bitmaptools.dither(displayio.Bitmap(4, 3, 2), c16.__class__(4, 3, 65536), CS.RGB888))
err(lambda: bitmaptools.dither(displayio.Bitmap(5, 4, 2), ramp(5, 4), CS.L8, 0))
print(bitmaptools.BlendMode.Normal, bitmaptools.DitherAlgorithm.FloydStenberg)
