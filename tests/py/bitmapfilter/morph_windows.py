# Convolutions over bitmaps larger than their kernels: every window row and
# column, the clamped edges, kernels of radius 1 to 4 with negative and zero
# weights, masks and thresholds, and kernels on both sides of the heaviest
# one the three-channels-at-once sum takes (63 times the weights' absolute
# sum below 2**21). The expected output comes from the pure-Python reference
# of gen_expected.py (run_with_references on this file).
import bitmapfilter
import displayio


def image(w, h, seed):
    b = displayio.Bitmap(w, h, 65536)
    v = seed
    for i in range(w * h):
        v = (v * 1103515245 + 12345) & 0x7FFFFFFF
        b[i] = (v >> 8) & 0xFFFF
    return b


def weights(n, seed, lo, hi):
    out = []
    v = seed
    for i in range(n * n):
        v = (v * 1103515245 + 12345) & 0x7FFFFFFF
        out.append(lo + (v >> 8) % (hi - lo + 1))
    return out


def digest(b):
    h = 0
    for y in range(b.height):
        for x in range(b.width):
            h = (h * 31 + b[x, y]) & 0xFFFFFFFF
    return h


def mask_of(w, h):
    m = displayio.Bitmap(w, h, 2)
    for y in range(h):
        for x in range(w):
            m[x, y] = 1 if (x * 3 + y) % 7 == 0 else 0
    return m


cases = [
    (23, 11, 3, 0, 4, {}),
    (23, 11, 5, -3, 5, {}),
    (17, 19, 7, -2, 9, {"add": 0.05}),
    (9, 30, 9, 0, 3, {"mul": 0.01}),
    (1, 12, 5, 1, 4, {}),
    (12, 1, 3, -1, 2, {}),
    (20, 13, 5, -4, 6, {"threshold": True, "offset": 2}),
    (20, 13, 3, 0, 5, {"mask": mask_of(20, 13)}),
    (16, 9, 3, 0, 0, {"add": 0.3}),
]
for n, (w, h, size, lo, hi, kw) in enumerate(cases):
    b = image(w, h, n + 3)
    bitmapfilter.morph(b, weights(size, n + 11, lo, hi), **kw)
    print("case", n, digest(b), b[0, 0], b[w - 1, h - 1])
# 33287 * 63 < 2**21 <= 33288 * 63: the same picture from either sum.
for total in (33287, 33288):
    b = image(15, 8, 5)
    ws = [1] * 9
    ws[4] = total - 16
    ws[0] = -4
    ws[8] = -4
    bitmapfilter.morph(b, ws, mul=1.0 / (total - 16))
    print("heavy", total, digest(b))
