# The bitmap filters on small 16-bit bitmaps: convolution, channel mixing,
# solarisation, lookup curves, false colour and two-image blends, with masks
# and the argument errors.
import bitmapfilter
import displayio


def show(b):
    for y in range(b.height):
        print(" ".join("%04x" % b[x, y] for x in range(b.width)))
    print()


def err(f):
    try:
        f()
        print("no error")
    except Exception as e:
        print(type(e).__name__, e.args[0] if type(e) is ZeroDivisionError else "")


def image(w=7, h=5, seed=1):
    b = displayio.Bitmap(w, h, 65536)
    v = seed
    for i in range(w * h):
        v = (v * 1103515245 + 12345) & 0x7FFFFFFF
        b[i] = (v >> 8) & 0xFFFF
    return b


def checker(w=7, h=5):
    m = displayio.Bitmap(w, h, 2)
    for y in range(h):
        for x in range(w):
            m[x, y] = (x + y) & 1
    return m


# ---- morph
kernels = [
    ([0, 0, 0, 0, 1, 0, 0, 0, 0], {}),
    ([1] * 9, {}),
    ([0, -1, 0, -1, 4, -1, 0, -1, 0], {}),
    ([1, 2, 1, 2, 4, 2, 1, 2, 1], {"mul": 0.125, "add": 0.1}),
    ([1], {}),
    ([3], {}),
    ([0] * 9, {"add": 0.5}),
    ([1, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 5, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 1], {}),
    ([-1, -1, -1, -1, 9, -1, -1, -1, -1], {"mask": checker()}),
    ([1] * 9, {"threshold": True}),
    ([1] * 9, {"threshold": True, "offset": 4, "invert": True}),
    ([1] * 9, {"threshold": True, "offset": -3}),
    ([1000000, 0, 0, 0, 1000000, 0, 0, 0, -1000000], {"mul": 1000.0}),
]
for i, (weights, kw) in enumerate(kernels):
    b = image()
    r = bitmapfilter.morph(b, weights, **kw)
    print("morph case", i, r is b)
    show(b)
# A bitmap smaller than the kernel, and one row high.
b = image(2, 1)
bitmapfilter.morph(b, [1] * 25)
show(b)
b = image()
for args in [([1] * 4,), ([1] * 8,), ([],), (5,)]:
    err(lambda: bitmapfilter.morph(b, *args))
err(lambda: bitmapfilter.morph(displayio.Bitmap(3, 3, 256), [1]))
err(lambda: bitmapfilter.morph("b", [1]))
err(lambda: bitmapfilter.morph(b, [1], mask=3))

# ---- mix
print(bitmapfilter.ChannelScale(1, 2, 3), bitmapfilter.ChannelScale(0.5, 1, 2).r)
print(bitmapfilter.ChannelMixerOffset(*range(12)).g_add, len(bitmapfilter.ChannelMixer(*range(9))))
mixes = [
    bitmapfilter.ChannelScale(1, 1, 1),
    bitmapfilter.ChannelScale(0, 1, 1),
    bitmapfilter.ChannelScale(2, 0.5, 1.5),
    bitmapfilter.ChannelScaleOffset(1, 1, 1, 0.5, 0, 0),
    bitmapfilter.ChannelScaleOffset(-1, -1, -1, 1, 1, 1),
    bitmapfilter.ChannelMixer(0.25, 0.5, 0.125, 0.25, 0.5, 0.125, 0.25, 0.5, 0.125),
    bitmapfilter.ChannelMixer(0, 0, 1, 0, 1, 0, 1, 0, 0),
    bitmapfilter.ChannelMixerOffset(0.5, 0, 0, 0.25, 0, 0.5, 0, -0.25, 0, 0, 0.75, 0.1),
]
for i, w in enumerate(mixes):
    b = image()
    bitmapfilter.mix(b, w, mask=checker() if i == 2 else None)
    print("mix case", i)
    show(b)
err(lambda: bitmapfilter.mix(b, (1, 1, 1)))
err(lambda: bitmapfilter.mix(b, None))

# ---- solarize
for kw in [{}, {"threshold": 1.0}, {"threshold": 0.0}, {"threshold": 0.25, "mask": checker()}]:
    b = image()
    b[0] = 0xFFFF
    bitmapfilter.solarize(b, **kw)
    print("solarize", sorted(kw))
    show(b)

# ---- lookup
calls = [0]


def counted(f):
    def g(v):
        calls[0] += 1
        return f(v)
    return g


for name, curve in [("invert", counted(lambda v: 1 - v)),
                    ("three", (counted(lambda v: v * v), counted(lambda v: 1.0), counted(lambda v: v * 0.4))),
                    ("named", bitmapfilter.ChannelScale(lambda v: v, lambda v: 0, lambda v: 1 - v)),
                    ("wide", lambda v: v * 3)]:
    calls[0] = 0
    b = image()
    bitmapfilter.lookup(b, curve, mask=checker() if name == "named" else None)
    print("lookup", name, calls[0])
    show(b)


def boom(v):
    if v > 0.5:
        raise ZeroDivisionError("curve")
    return v


b = image()
err(lambda: bitmapfilter.lookup(b, boom))
show(b)
err(lambda: bitmapfilter.lookup(b, (boom, boom)))

# ---- false_color
pal = displayio.Palette(256)
for i in range(256):
    pal[i] = (i << 16) | ((255 - i) << 8) | ((i * 7) & 0xFF)
pal.make_transparent(3)
b = image()
bitmapfilter.false_color(b, pal)
show(b)
b = image()
bitmapfilter.false_color(b, pal, mask=checker(3, 2))
show(b)
err(lambda: bitmapfilter.false_color(b, displayio.Palette(255)))
err(lambda: bitmapfilter.false_color(b, [0] * 256))

# ---- blend and blend_precompute
src1, src2 = image(seed=3), image(seed=4)
for name, fn in [("first", lambda a, b: a), ("product", lambda a, b: a * b), ("max", max),
                 ("invert", lambda a, b: 1 - b)]:
    d = image(seed=5)
    r = bitmapfilter.blend(d, src1, src2, fn)
    print("blend", name, r is d)
    show(d)
d = image(seed=5)
bitmapfilter.blend(d, src1, src2, lambda a, b: b, mask=checker())
show(d)
ones = displayio.Bitmap(7, 5, 2)
ones.fill(1)
d = image(seed=5)
bitmapfilter.blend(d, src1, src2, lambda a, b: b, mask=ones)
print(all(d[i] == src1[i] for i in range(35)))
table = bitmapfilter.blend_precompute(lambda a, b: a * b)
print(type(table).__name__, len(table), table[0], table[63 * 64 + 63], table[32 * 64 + 16], table[5 * 64 + 40])
d = image(seed=5)
bitmapfilter.blend(d, src1, src2, bytes(table))
s = image(seed=3)
bitmapfilter.blend(s, s, src2, table)  # dest is a source
print(all(d[i] == s[i] for i in range(35)))
show(s)
t = bytearray(4096)
print(bitmapfilter.blend_precompute(lambda a, b: 1.5, t) is t, min(t), max(t))
print(max(bitmapfilter.blend_precompute(lambda a, b: -0.5)))
err(lambda: bitmapfilter.blend_precompute(lambda a, b: a, bytes(4096)))
err(lambda: bitmapfilter.blend_precompute(lambda a, b: a, bytearray(100)))
err(lambda: bitmapfilter.blend(d, src1, src2, bytes(4095)))
err(lambda: bitmapfilter.blend(d, src1, src2, 7))
err(lambda: bitmapfilter.blend(d, src1, image(6, 5), table))
err(lambda: bitmapfilter.blend(displayio.Bitmap(7, 5, 256), displayio.Bitmap(7, 5, 256),
                               displayio.Bitmap(7, 5, 256), table))
err(lambda: bitmapfilter.blend(d, src1, "src2", table))
d = image(seed=5)
err(lambda: bitmapfilter.blend(d, src1, src2, lambda a, b: 1 / 0 if a > 0.9 else a))
show(d)

# Table functions that deinitialise a bitmap before the filter runs.
b = image()
err(lambda: bitmapfilter.lookup(b, lambda v: b.deinit() or v))
d, s2 = image(), image()
err(lambda: bitmapfilter.blend(d, image(), s2, lambda a, c: s2.deinit() or a))

# Empty bitmaps: every filter returns them untouched.
for w, h in [(0, 0), (0, 4), (4, 0)]:
    e = displayio.Bitmap(w, h, 65536)
    print(bitmapfilter.morph(e, [1] * 9) is e, bitmapfilter.mix(e, bitmapfilter.ChannelScale(1, 0, 1)) is e,
          bitmapfilter.solarize(e) is e, bitmapfilter.lookup(e, lambda v: v) is e,
          bitmapfilter.false_color(e, pal) is e, bitmapfilter.blend(e, e, e, table) is e)
