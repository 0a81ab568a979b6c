#!/usr/bin/python3
"""Writes the expected output (.exp) of the bitmapfilter test programs.

The test programs run under CPython with `displayio` (the reference of the
bitmaptools tests) and `bitmapfilter` replaced by a pure-Python reference
written from the filters' arithmetic: every filter reads from a copy of the
unfiltered image, and single precision is emulated where the firmware turns the
user's numbers into fixed point.

Run with /usr/bin/python3: python3 gen_expected.py
"""
import collections
import math
import os
import sys
import types

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "bitmaptools"))
import gen_expected as tools  # noqa: E402  (the displayio reference)

displayio = tools.displayio
f32, boxed = tools.f32, tools.boxed


def rnd(x):
    """Half away from zero, as roundf."""
    return int(math.floor(abs(x) + 0.5)) * (1 if x >= 0 else -1)


def swap16(v):
    return ((v & 0xFF) << 8) | (v >> 8 & 0xFF)


def channels(v):
    p = swap16(v)
    return p >> 11, p >> 5 & 63, p & 31


def pack(r, g, b):
    return swap16((r << 11 | g << 5 | b) & 0xFFFF)


def wide(r, g, b):
    return (r << 3) | (r >> 2), (g << 2) | (g >> 4), (b << 3) | (b >> 2)


def luma(v):
    R, G, B = wide(*channels(v))
    return (38 * R + 75 * G + 15 * B) >> 7


def clamp(v, lo, hi):
    return lo if v < lo else hi if v > hi else v


def filtered(b, name="bitmap"):
    if not isinstance(b, tools.Bitmap):
        raise TypeError(name)
    if b.bits_per_value != 16:
        raise ValueError(name)
    return b


def mask_arg(m):
    if m is not None and not isinstance(m, tools.Bitmap):
        raise TypeError("mask")
    return m


def is_masked(m, x, y):
    return m is not None and m.get(x, y) != 0


def morph(bitmap, weights, mul=None, add=0, threshold=False, offset=0, invert=False, mask=None):
    b = filtered(bitmap)
    mask_arg(mask)
    n = math.isqrt(len(weights))
    if n * n != len(weights) or n % 2 == 0:
        raise ValueError("weights")
    ws = list(weights)
    k = n // 2
    if mul is None:
        mul = 1.0 if sum(ws) == 0 else f32(1.0 / sum(ws))
    else:
        mul = boxed(mul)
    M, A = rnd(f32(mul * 65536)), rnd(f32(boxed(add) * 4128768))
    src = list(b.px)
    w, h = b.width, b.height
    for y in range(h):
        for x in range(w):
            if is_masked(mask, x, y):
                continue
            ra = ga = ba = 0
            for j in range(-k, k + 1):
                for i in range(-k, k + 1):
                    xx, yy = clamp(x + i, 0, w - 1), clamp(y + j, 0, h - 1)
                    r, g, bl = channels(src[yy * w + xx])
                    wt = ws[(j + k) * n + (i + k)]
                    ra, ga, ba = ra + wt * r, ga + wt * g, ba + wt * bl
            out = pack(clamp((A + M * ra) >> 16, 0, 31), clamp((2 * A + M * ga) >> 16, 0, 63),
                       clamp((A + M * ba) >> 16, 0, 31))
            if threshold:
                out = 0xFFFF if ((luma(out) - offset) < luma(src[y * w + x])) != invert else 0
            b.px[y * w + x] = out
    return b


WeightTypes = {
    "ChannelScale": "r g b",
    "ChannelScaleOffset": "r g b r_add g_add b_add",
    "ChannelMixer": "rr rg rb gr gg gb br bg bb",
    "ChannelMixerOffset": "rr rg rb r_add gr gg gb g_add br bg bb b_add",
}
bitmapfilter = types.ModuleType("bitmapfilter")
for _name, _fields in WeightTypes.items():
    setattr(bitmapfilter, _name, collections.namedtuple(_name, _fields))


def mix(bitmap, weights, mask=None):
    b = filtered(bitmap)
    mask_arg(mask)
    if type(weights).__name__ not in WeightTypes or not isinstance(weights, tuple):
        raise ValueError("weights")
    wt = dict.fromkeys("rr rg rb r_add gr gg gb g_add br bg bb b_add".split(), 0.0)
    d = weights._asdict()
    if type(weights).__name__.startswith("ChannelScale"):
        d = {{"r": "rr", "g": "gg", "b": "bb"}.get(k, k): v for k, v in d.items()}
    wt.update(d)
    scales = {"rr": 65536, "rg": 32768, "rb": 65536, "r_add": 2031585, "gr": 131072, "gg": 65536,
              "gb": 131072, "g_add": 4128705, "br": 65536, "bg": 32768, "bb": 65536, "b_add": 2031585}
    W = {k: rnd(f32(scales[k] * boxed(float(v)))) for k, v in wt.items()}
    for y in range(b.height):
        for x in range(b.width):
            if is_masked(mask, x, y):
                continue
            R, G, B = channels(b.get(x, y))
            r = clamp((W["rr"] * R + W["rg"] * G + W["rb"] * B + W["r_add"]) >> 16, 0, 31)
            g = clamp((W["gr"] * R + W["gg"] * G + W["gb"] * B + W["g_add"]) >> 16, 0, 63)
            bl = clamp((W["br"] * R + W["bg"] * G + W["bb"] * B + W["b_add"]) >> 16, 0, 31)
            b.put(x, y, pack(r, g, bl))
    return b


def int8(v):
    v &= 0xFF
    return v - 256 if v & 0x80 else v


def solarize(bitmap, threshold=0.5, mask=None):
    b = filtered(bitmap)
    mask_arg(mask)
    T = rnd(f32(boxed(threshold) * 256))
    for y in range(b.height):
        for x in range(b.width):
            if is_masked(mask, x, y):
                continue
            v = b.get(x, y)
            Y = luma(v)
            if Y <= T:
                continue
            Yp = clamp(2 * T - Y, 0, 255)
            R, G, B = wide(*channels(v))
            U = int8((-21 * R - 43 * G + 64 * B) >> 7)
            V = int8((64 * R - 54 * G - 10 * B) >> 7)
            R = clamp(Yp + ((V * 91881) >> 16), 0, 255)
            G = clamp(Yp - ((U * 22554 + V * 46802) >> 16), 0, 255)
            B = clamp(Yp + ((U * 116130) >> 16), 0, 255)
            b.put(x, y, swap16(((R & 0xF8) << 8) | ((G & 0xFC) << 3) | (B >> 3)))
    return b


def lookup(bitmap, lookup, mask=None):
    b = filtered(bitmap)
    mask_arg(mask)
    if isinstance(lookup, tuple):
        if len(lookup) != 3:
            raise ValueError("lookup")
        fr, fg, fb = lookup
    else:
        fr = fg = fb = lookup

    def curve(f, top):
        return [rnd(top * float(f(boxed(f32(i / top))))) & 0xFF for i in range(top + 1)]

    tr = curve(fr, 31)
    tg = curve(fg, 63)
    tb = tr if fb is fr else curve(fb, 31)
    b.check()
    for y in range(b.height):
        for x in range(b.width):
            if is_masked(mask, x, y):
                continue
            R, G, B = channels(b.get(x, y))
            b.put(x, y, swap16((tr[R] << 11 | tg[G] << 5 | tb[B]) & 0xFFFF))
    return b


def false_color(bitmap, palette, mask=None):
    b = filtered(bitmap)
    if not isinstance(palette, tools.Palette):
        raise TypeError("palette")
    if len(palette) != 256:
        raise ValueError("palette")
    mask_arg(mask)
    table = [((c >> 8) & 0xF800) | ((c >> 5) & 0x07E0) | ((c >> 3) & 0x1F) for c in palette.colors]
    for y in range(b.height):
        for x in range(b.width):
            if not is_masked(mask, x, y):
                b.put(x, y, swap16(table[luma(b.get(x, y))]))
    return b


def precompute(fn, table):
    step = f32(0.015873017)
    for i in range(64):
        for j in range(64):
            c = float(fn(boxed(f32(i * step)), boxed(f32(j * step))))
            table[i * 64 + j] = 0 if c < 0 else 63 if c > 1 else rnd(c * 63)


def blend_precompute(lookup, table=None):
    if table is None:
        table = bytearray(4096)
    if not isinstance(table, bytearray) or len(table) != 4096:
        raise TypeError("table")
    precompute(lookup, table)
    return table


def blend(dest, src1, src2, lookup, mask=None):
    for name, v in (("dest", dest), ("src1", src1), ("src2", src2)):
        if not isinstance(v, tools.Bitmap):
            raise TypeError(name)
    mask_arg(mask)
    if not (dest.width == src1.width == src2.width and dest.height == src1.height == src2.height and
            dest.bits_per_value == src1.bits_per_value == src2.bits_per_value):
        raise ValueError("sizes")
    filtered(dest, "dest")
    if callable(lookup):
        table = bytearray(4096)
        precompute(lookup, table)
        for v in (dest, src1, src2, mask):
            if v is not None:
                v.check()
    else:
        if not isinstance(lookup, (bytes, bytearray)) or len(lookup) != 4096:
            raise TypeError("lookup")
        table = lookup
    a_px, b_px = list(src1.px), list(src2.px)
    for y in range(dest.height):
        for x in range(dest.width):
            a = a_px[y * dest.width + x]
            if is_masked(mask, x, y):
                dest.put(x, y, a)
                continue
            (ra, ga, ba), (rb, gb, bb) = channels(a), channels(b_px[y * dest.width + x])
            r = table[((ra << 1) | (ra & 1)) * 64 + ((rb << 1) | (rb & 1))] >> 1
            g = table[ga * 64 + gb]
            bl = table[((ba << 1) | (ba & 1)) * 64 + ((bb << 1) | (bb & 1))] >> 1
            dest.put(x, y, pack(r, g, bl))
    return dest


for _f in [morph, mix, solarize, false_color, lookup, blend, blend_precompute]:
    setattr(bitmapfilter, _f.__name__, _f)


def main():
    for name in ["filters"]:
        path = os.path.join(HERE, name + ".py")
        text = tools.run_with_references(path, {"displayio": displayio, "bitmapfilter": bitmapfilter})
        with open(os.path.join(HERE, name + ".exp"), "w") as f:
            f.write(text)
        print("wrote", name + ".exp")


if __name__ == "__main__":
    main()
