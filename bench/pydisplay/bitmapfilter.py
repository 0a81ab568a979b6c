"""morph (convolution with an odd square kernel, edges clamped) and blend
(two images through a 64 x 64 table) on 16-bit bitmaps whose values are
RGB565 with the two bytes exchanged, in the firmware's fixed point."""
from array import array
from math import isqrt

# The three channels of a pixel side by side in one integer, 21 bits apart:
# a weighted sum of packed pixels is the packed weighted sums, as long as no
# channel's sum leaves 0 .. 2**21 - 1 (a bias makes the negative weights'
# part non-negative).
_LANE = 21
_LANE_MASK = (1 << _LANE) - 1


def _swap(v):
    return ((v & 0xFF) << 8) | (v >> 8)


def _packed(p):
    return (p >> 11) | ((p >> 5) & 0x3F) << _LANE | (p & 0x1F) << (2 * _LANE)


def morph(bitmap, weights, mul=None, add=0):
    n = isqrt(len(weights))
    if n * n != len(weights) or n % 2 == 0:
        raise ValueError("weights must be an odd square")
    k = n // 2
    total = sum(weights)
    if mul is None:
        mul = 1.0 / total if total else 1.0
    M = round(mul * 65536)
    A = round(add * 4128768)
    bias = sum(-wt for wt in weights if wt < 0) * 63
    if (sum(abs(wt) for wt in weights) * 63) >> _LANE:
        raise ValueError("kernel too heavy for this model")
    start = bias | bias << _LANE | bias << (2 * _LANE)
    w, h = bitmap.width, bitmap.height
    rows = bitmap._rows
    # Every source row once as packed channels, k pixels of its edge
    # repeated on each side.
    planes = []
    for row in rows:
        p = [_packed(_swap(v)) for v in row]
        planes.append(p[:1] * k + p + p[-1:] * k)
    taps = [(j, i, weights[(j + k) * n + i]) for j in range(-k, k + 1) for i in range(n) if weights[(j + k) * n + i]]
    out = []
    for y in range(h):
        acc = [start] * w
        for j, i, wt in taps:
            src = planes[min(max(y + j, 0), h - 1)]
            acc = [a + wt * s for a, s in zip(acc, src[i:i + w])]
        line = array("H", bytes(2 * w))
        for x, a in enumerate(acc):
            r = max(0, min(31, (A + M * ((a & _LANE_MASK) - bias)) >> 16))
            g = max(0, min(63, (2 * A + M * (((a >> _LANE) & _LANE_MASK) - bias)) >> 16))
            b = max(0, min(31, (A + M * ((a >> (2 * _LANE)) - bias)) >> 16))
            line[x] = _swap(r << 11 | g << 5 | b)
        out.append(line)
    bitmap._rows[:] = out
    bitmap._mark_dirty((0, 0, w, h))
    return bitmap


def blend(dest, src1, src2, lookup):
    table = bytes(lookup)
    if len(table) != 4096:
        raise TypeError("lookup must be 4096 bytes")
    # Red and blue are widened to 6 bits (low bit repeated) for the table
    # and narrowed back; green goes through as it is.
    rb = [[(table[((a << 1) | (a & 1)) * 64 + ((b << 1) | (b & 1))] >> 1) & 0x1F for b in range(32)]
          for a in range(32)]
    gg = [[table[a * 64 + b] & 0x3F for b in range(64)] for a in range(64)]
    for y in range(dest.height):
        line = []
        for va, vb in zip(src1._rows[y], src2._rows[y]):
            a, b = _swap(va), _swap(vb)
            line.append(_swap(rb[a >> 11][b >> 11] << 11 | gg[(a >> 5) & 0x3F][(b >> 5) & 0x3F] << 5
                              | rb[a & 0x1F][b & 0x1F]))
        dest._rows[y] = array("H", line)
    dest._mark_dirty((0, 0, dest.width, dest.height))
    return dest
