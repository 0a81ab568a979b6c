#!/usr/bin/python3
"""Writes the expected output (.exp) of the bitmaptools test programs.

Each test program is run under CPython with `displayio` and `bitmaptools`
replaced by the small pure-Python reference implementations below, written
from the behaviour the modules promise (not from the C code): pixel values are
plain lists, lines are walked step by step, flood fills use a queue, overlapping
blits read from a snapshot, and single-precision arithmetic is emulated where
the firmware computes in floats.

Run with /usr/bin/python3 from any directory: python3 gen_expected.py
"""
import contextlib
import io
import math
import os
import struct
import sys
import types

HERE = os.path.dirname(os.path.abspath(__file__))


def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def boxed(x):
    """A float as the interpreter stores it: single precision, 30 significant bits."""
    b = struct.unpack("<I", struct.pack("<f", x))[0]
    u = b & 0xFFFFFFFC
    return struct.unpack("<f", struct.pack("<I", u | ((u >> 2) & 3)))[0]


def tdiv(a, b):
    """Integer division truncating toward zero, as C does."""
    q = abs(a) // abs(b)
    return q if (a < 0) == (b < 0) else -q


# ---------------------------------------------------------------------------
# displayio


class Bitmap:
    def __init__(self, width, height, value_count):
        if not 0 <= width <= 32767 or not 0 <= height <= 32767 or not 1 <= value_count <= 65536:
            raise ValueError("range")
        bits = 1
        while (value_count - 1) >> bits:
            bits = bits * 2 if bits < 8 else bits + 8
        self.width, self.height, self.bits_per_value = width, height, bits
        self.px = [0] * (width * height)
        self.alive = True

    def check(self):
        if not self.alive:
            raise ValueError("deinitialized")

    def get(self, x, y):
        if 0 <= x < self.width and 0 <= y < self.height:
            return self.px[y * self.width + x]
        return 0

    def put(self, x, y, v):
        if 0 <= x < self.width and 0 <= y < self.height:
            self.px[y * self.width + x] = v & ((1 << self.bits_per_value) - 1)

    def _xy(self, i):
        if isinstance(i, tuple):
            return i
        return i % self.width, i // self.width

    def __getitem__(self, i):
        self.check()
        x, y = self._xy(i)
        return self.get(x, y)

    def __setitem__(self, i, v):
        self.check()
        if not 0 <= v < (1 << self.bits_per_value):
            raise ValueError("value")
        x, y = self._xy(i)
        self.put(x, y, v)

    def fill(self, v):
        self.check()
        self.px = [v] * (self.width * self.height)

    def deinit(self):
        self.alive = False


class Palette:
    def __init__(self, n):
        self.colors = [0] * n

    def __len__(self):
        return len(self.colors)

    def __setitem__(self, i, v):
        self.colors[i] = v

    def __getitem__(self, i):
        return self.colors[i]

    def make_transparent(self, i):
        pass  # transparency plays no part in what these tests compute


class EnumMember:
    def __init__(self, module, type_name, name, value):
        self.text = "%s.%s.%s" % (module, type_name, name)
        self.value = value

    def __str__(self):
        return self.text

    __repr__ = __str__


def make_enum(module, type_name, names):
    ns = types.SimpleNamespace()
    for value, name in names:
        setattr(ns, name, EnumMember(module, type_name, name, value))
    return ns


Colorspace = make_enum("displayio", "ColorSpace", [
    (0, "RGB888"), (1, "RGB565"), (2, "RGB555"), (3, "RGB565_SWAPPED"), (4, "RGB555_SWAPPED"), (5, "BGR565"),
    (6, "BGR555"), (7, "BGR565_SWAPPED"), (8, "BGR555_SWAPPED"), (9, "L8")])

displayio = types.ModuleType("displayio")
displayio.Bitmap = Bitmap
displayio.Palette = Palette
displayio.Colorspace = Colorspace


# ---------------------------------------------------------------------------
# bitmaptools


def bitmap_arg(b):
    if not isinstance(b, Bitmap):
        raise TypeError("bitmap")
    b.check()
    return b


def value_arg(b, v):
    if not isinstance(v, int):
        raise TypeError("int")
    if not 0 <= v < (1 << b.bits_per_value):
        raise ValueError("value")
    return v


def int_arg(v):
    if not isinstance(v, int):
        raise TypeError("int")
    return v


def range_arg(lo, hi, limit):
    int_arg(lo)
    if not 0 <= lo <= limit:
        raise ValueError("lo")
    if hi is None:
        return lo, limit
    int_arg(hi)
    if not lo <= hi <= limit:
        raise ValueError("hi")
    return lo, hi


def buffer_items(buf):
    """Elements and their size in bytes, for bytes and array.array."""
    if isinstance(buf, (bytes, bytearray)):
        return list(buf), 1
    if hasattr(buf, "typecode"):
        return list(buf), buf.itemsize
    raise TypeError("buffer")


def line_points(x1, y1, x2, y2):
    """The pixels of a line, in the order plotted, clipped by the caller."""
    if x1 == x2:
        return [(x1, y) for y in range(min(y1, y2), max(y1, y2) + 1)]
    if y1 == y2:
        return [(x, y1) for x in range(min(x1, x2), max(x1, x2) + 1)]
    steep = abs(x2 - x1) < abs(y2 - y1)
    if steep:
        x1, y1, x2, y2 = y1, x1, y2, x2
    if x1 > x2:
        x1, y1, x2, y2 = x2, y2, x1, y1
    dx, dy = x2 - x1, abs(y2 - y1)
    ystep = 1 if y1 < y2 else -1
    pts = []
    err, y = dx // 2, y1
    for x in range(x1, x2 + 1):
        pts.append((y, x) if steep else (x, y))
        err -= dy
        if err < 0:
            y += ystep
            err += dx
    return pts


def line_points_far(x1, y1, x2, y2, box):
    """The same walk for lines far too long to step through: the error term
    after k steps follows from k alone, so only the steps whose major
    coordinate lies in `box` (a range) are generated."""
    steep = abs(x2 - x1) < abs(y2 - y1)
    if steep:
        x1, y1, x2, y2 = y1, x1, y2, x2
    if x1 > x2:
        x1, y1, x2, y2 = x2, y2, x1, y1
    dx, dy = x2 - x1, abs(y2 - y1)
    ystep = 1 if y1 < y2 else -1
    pts = []
    for x in box:
        if not x1 <= x <= x2:
            continue
        k = x - x1
        m = -((dx // 2 - k * dy) // dx)  # y steps taken before step k
        y = y1 + ystep * m
        pts.append((y, x) if steep else (x, y))
    return pts


# The shortcut must agree with the walk.
for seg in [(0, 0, 1000, 377), (5, 900, -3, -1200), (-50, 7, 3001, -11), (1, 1, 2, 1000)]:
    lo = min(seg[0], seg[2], seg[1], seg[3])
    hi = max(seg[0], seg[2], seg[1], seg[3])
    assert line_points(*seg) == line_points_far(*seg, range(lo, hi + 1)) or \
        sorted(line_points(*seg)) == sorted(line_points_far(*seg, range(lo, hi + 1))), seg


def plot_line(b, x1, y1, x2, y2, value):
    if x1 != x2 and y1 != y2 and max(abs(x1), abs(x2), abs(y1), abs(y2)) > 5000000:
        pts = line_points_far(x1, y1, x2, y2, range(-2, max(b.width, b.height) + 2))
    elif x1 == x2 or y1 == y2:
        # Straight lines: only the inside part matters.
        lo_x, hi_x = max(min(x1, x2), -1), min(max(x1, x2), b.width)
        lo_y, hi_y = max(min(y1, y2), -1), min(max(y1, y2), b.height)
        pts = [(x, y) for x in range(lo_x, hi_x + 1) for y in range(lo_y, hi_y + 1)]
    else:
        pts = line_points(x1, y1, x2, y2)
    for x, y in pts:
        b.put(x, y, value)


def fill_region(dest_bitmap, x1, y1, x2, y2, value):
    b = bitmap_arg(dest_bitmap)
    value_arg(b, value)
    x1, x2 = range_arg(x1, x2, b.width)
    y1, y2 = range_arg(y1, y2, b.height)
    for y in range(y1, y2):
        for x in range(x1, x2):
            b.put(x, y, value)


def draw_line(dest_bitmap, x1, y1, x2, y2, value):
    b = bitmap_arg(dest_bitmap)
    for v in (x1, y1, x2, y2):
        int_arg(v)
    value_arg(b, value)
    plot_line(b, x1, y1, x2, y2, value)


def draw_polygon(dest_bitmap, xs, ys, value, close=True):
    b = bitmap_arg(dest_bitmap)
    xv, xsize = buffer_items(xs)
    yv, ysize = buffer_items(ys)
    if xsize != ysize or len(xv) != len(yv):
        raise ValueError("xs, ys")
    value_arg(b, value)
    for i in range(len(xv) - 1):
        plot_line(b, xv[i], yv[i], xv[i + 1], yv[i + 1], value)
    if close and xv:
        plot_line(b, xv[-1], yv[-1], xv[0], yv[0], value)


def draw_circle(dest_bitmap, x, y, radius, value):
    b = bitmap_arg(dest_bitmap)
    value_arg(b, value)
    if not 0 <= x <= b.width or not 0 <= y <= b.height or radius < 0:
        raise ValueError("x, y, radius")
    if radius > 4 * (b.width + b.height):
        return  # every point of such a circle lies outside the bitmap
    r, i, d = radius, 0, 3 - 2 * radius
    while r >= i:
        for px, py in [(x + i, y + r), (x - i, y + r), (x + i, y - r), (x - i, y - r),
                       (x + r, y + i), (x - r, y + i), (x + r, y - i), (x - r, y - i)]:
            b.put(px, py, value)
        if d > 0:
            d += 4 * (i - r) + 10
            r -= 1
        else:
            d += 4 * i + 6
        i += 1


def boundary_fill(dest_bitmap, x, y, fill_color_value, replaced_color_value=2147483647):
    b = bitmap_arg(dest_bitmap)
    if not 0 <= fill_color_value < (1 << b.bits_per_value):
        raise ValueError("fill")
    if replaced_color_value != 2147483647:
        int_arg(replaced_color_value)
        if not 0 <= replaced_color_value < (1 << b.bits_per_value):
            raise ValueError("replaced")
    if not 0 <= x < b.width or not 0 <= y < b.height:
        raise ValueError("x, y")
    if replaced_color_value == 2147483647:
        replaced_color_value = b.get(x, y)
    if fill_color_value == replaced_color_value:
        return
    queue = [(x, y)]
    while queue:
        px, py = queue.pop(0)
        if b.get(px, py) != replaced_color_value:
            continue
        b.put(px, py, fill_color_value)
        if py > 0:
            queue.append((px, py - 1))
        if px > 0:
            queue.append((px - 1, py))
        if px + 1 < b.width:
            queue.append((px + 1, py))
        if py + 1 < b.height:
            queue.append((px, py + 1))


def replace_color(bitmap, old_color, new_color):
    b = bitmap_arg(bitmap)
    value_arg(b, old_color)
    value_arg(b, new_color)
    b.px = [new_color if v == old_color else v for v in b.px]


def skip_arg(v):
    return None if v is None else int_arg(v)


def blit(dest_bitmap, source_bitmap, x, y, x1=0, y1=0, x2=None, y2=None, *, skip_source_index=None,
         skip_dest_index=None):
    d = bitmap_arg(dest_bitmap)
    s = bitmap_arg(source_bitmap)
    if not 0 <= int_arg(x) <= d.width or not 0 <= int_arg(y) <= d.height:
        raise ValueError("x, y")
    x1, x2 = range_arg(x1, x2, s.width)
    y1, y2 = range_arg(y1, y2, s.height)
    if d.bits_per_value < s.bits_per_value:
        raise ValueError("bits")
    snap = Bitmap(s.width, s.height, 1 << min(s.bits_per_value, 16))
    snap.px = list(s.px)
    for row in range(y2 - y1):
        for col in range(x2 - x1):
            dx, dy = x + col, y + row
            if dx >= d.width or dy >= d.height:
                continue
            v = snap.get(x1 + col, y1 + row)
            if skip_source_index is not None and v == skip_source_index:
                continue
            if skip_dest_index is not None and d.get(dx, dy) == skip_dest_index:
                continue
            d.put(dx, dy, v)


def arrayblit(bitmap, data, x1=0, y1=0, x2=None, y2=None, skip_index=None):
    b = bitmap_arg(bitmap)
    items, size = buffer_items(data)
    if size not in (1, 2, 4):
        raise ValueError("element size")
    x1, x2 = range_arg(x1, x2, b.width)
    y1, y2 = range_arg(y1, y2, b.height)
    if len(items) < (x2 - x1) * (y2 - y1):
        raise IndexError("data")
    it = iter(items)
    for y in range(y1, y2):
        for x in range(x1, x2):
            v = next(it)
            if skip_index is not None and v == skip_index:
                continue
            b.put(x, y, v)


def readinto(bitmap, file, bits_per_pixel, element_size=1, reverse_pixels_in_element=False,
             swap_bytes_in_element=False, reverse_rows=False):
    b = bitmap_arg(bitmap)
    if element_size not in (1, 2, 4):
        raise ValueError("element_size")
    if bits_per_pixel not in (1, 2, 4, 8, 16, 24, 32) or (bits_per_pixel == 24 and element_size != 1):
        raise ValueError("bits_per_pixel")
    if not hasattr(file, "read"):
        raise OSError("stream")
    elems = -(-(bits_per_pixel * b.width) // (8 * element_size))
    row_bytes = elems * element_size
    for y in range(b.height):
        row = bytearray(file.read(row_bytes))
        if len(row) < row_bytes:
            raise EOFError()
        if swap_bytes_in_element and element_size > 1:
            for i in range(0, row_bytes, element_size):
                row[i:i + element_size] = row[i:i + element_size][::-1]
        ty = b.height - 1 - y if reverse_rows else y
        rev = reverse_pixels_in_element
        for x in range(b.width):
            if bits_per_pixel == 1:
                v = (row[x // 8] >> (7 - x % 8 if rev else x % 8)) & 1
            elif bits_per_pixel == 2:
                v = (row[x // 4] >> ((3 - x % 4 if rev else x % 4) * 2)) & 3
            elif bits_per_pixel == 4:
                byte = row[x // 2]
                high = (x % 2 == 1) != rev
                v = byte >> 4 if high else byte & 15
            elif bits_per_pixel == 8:
                v = row[x]
            elif bits_per_pixel == 16:
                v = row[2 * x] | row[2 * x + 1] << 8
            elif bits_per_pixel == 24:
                v = row[3 * x] << 16 | row[3 * x + 1] << 8 | row[3 * x + 2]
            else:
                v = int.from_bytes(row[4 * x:4 * x + 4], "little")
            b.put(x, ty, v)


def clip_arg(c0, c1, b):
    v = [0, 0, b.width, b.height]
    for i, c in enumerate((c0, c1)):
        if c is None:
            continue
        if not hasattr(c, "__len__") or len(c) != 2 or not all(isinstance(t, int) for t in c):
            raise ValueError("clip")
        v[2 * i], v[2 * i + 1] = c
    for j in range(2):
        if v[j] > v[2 + j]:
            v[j], v[2 + j] = v[2 + j], v[j]
    lim = [b.width, b.height]
    return [min(max(v[k], 0), lim[k & 1]) for k in range(4)]


def rotozoom(dest_bitmap, source_bitmap, *, ox=None, oy=None, dest_clip0=None, dest_clip1=None, px=None, py=None,
             source_clip0=None, source_clip1=None, angle=None, scale=None, skip_index=None):
    d = bitmap_arg(dest_bitmap)
    s = bitmap_arg(source_bitmap)
    if d.bits_per_value < s.bits_per_value:
        raise ValueError("bits")
    ox = d.width // 2 if ox is None else ox
    oy = d.height // 2 if oy is None else oy
    px = s.width // 2 if px is None else px
    py = s.height // 2 if py is None else py
    dc = clip_arg(dest_clip0, dest_clip1, d)
    sc = clip_arg(source_clip0, source_clip1, s)
    d.check()
    s.check()
    angle = 0.0 if angle is None else boxed(angle)
    scale = 1.0 if scale is None else boxed(scale)
    if scale < 0:
        scale = 1.0
    if not scale > 0:
        return
    sn, cs = f32(math.sin(angle)), f32(math.cos(angle))
    xs, ys = [], []
    for cdx in (sc[0] - px, sc[2] - px):
        for cdy in (sc[1] - py, sc[3] - py):
            xs.append(f32(ox + f32(scale * f32(f32(cs * cdx) - f32(sn * cdy)))))
            ys.append(f32(oy + f32(scale * f32(f32(sn * cdx) + f32(cs * cdy)))))

    def tc(v, lo, hi):
        return lo if v < lo else hi if v > hi else int(v)

    x0, x1 = tc(min(xs), dc[0], dc[2]), tc(max(xs), dc[0] - 1, dc[2] - 1)
    y0, y1 = tc(min(ys), dc[1], dc[3]), tc(max(ys), dc[1] - 1, dc[3] - 1)
    inv = f32(1.0 / scale)
    dudx, dvdx, dudy, dvdy = f32(cs * inv), -f32(sn * inv), f32(sn * inv), f32(cs * inv)
    rowu = f32(px + f32(f32((x0 - ox) * dudx) + f32((y0 - oy) * dudy)))
    rowv = f32(py + f32(f32((x0 - ox) * dvdx) + f32((y0 - oy) * dvdy)))
    for y in range(y0, y1 + 1):
        u, v = rowu, rowv
        for x in range(x0, x1 + 1):
            if sc[0] <= u < sc[2] and sc[1] <= v < sc[3]:
                val = s.get(int(u), int(v))
                if skip_index is None or val != skip_index:
                    d.put(x, y, val)
            u, v = f32(u + dudx), f32(v + dvdx)
        rowu, rowv = f32(rowu + dudy), f32(rowv + dvdy)


def colorspace_arg(cs):
    if not isinstance(cs, EnumMember) or not cs.text.startswith("displayio.ColorSpace."):
        raise TypeError("colorspace")
    return cs.text.rsplit(".", 1)[1]


def swap16(v):
    return ((v & 0xFF) << 8) | (v >> 8 & 0xFF)


def alphablend(dest_bitmap, source_bitmap_1, source_bitmap_2, colorspace, factor_1=None, factor_2=None, *,
               blendmode=None, skip_source1_index=None, skip_source2_index=None):
    d, s1, s2 = bitmap_arg(dest_bitmap), bitmap_arg(source_bitmap_1), bitmap_arg(source_bitmap_2)
    if not (d.width == s1.width == s2.width and d.height == s1.height == s2.height and
            d.bits_per_value == s1.bits_per_value == s2.bits_per_value):
        raise ValueError("sizes")
    cs = colorspace_arg(colorspace)
    if not ((cs in ("RGB565", "RGB565_SWAPPED", "BGR565", "BGR565_SWAPPED") and d.bits_per_value == 16) or
            (cs == "L8" and d.bits_per_value == 8)):
        raise ValueError("colorspace")
    fa = 0.5 if factor_1 is None else boxed(factor_1)
    fb = f32(1.0 - fa) if factor_2 is None else boxed(factor_2)
    f1, f2 = int(f32(fa * 256)), int(f32(fb * 256))
    bw = f1 + f2 - tdiv(f1 * f2, 256)
    screen = blendmode is not None and str(blendmode).endswith("Screen")

    def blend(c1, c2):
        if bw == 0:
            return 0
        a, e = f1 * c1, f2 * c2
        if screen:
            r = tdiv(e + a - tdiv(a * e, 65536), bw)
        else:
            r = tdiv(e + tdiv((256 - f2) * a, 256), bw)
        return min(max(r, 0), 255)

    def scale565(p, f):
        r = min(max(tdiv((p >> 11 & 31) * f, 256), 0), 31)
        g = min(max(tdiv((p >> 5 & 63) * f, 256), 0), 63)
        b = min(max(tdiv((p & 31) * f, 256), 0), 31)
        return r << 11 | g << 5 | b

    for y in range(d.height):
        for x in range(d.width):
            p1, p2 = s1.get(x, y), s2.get(x, y)
            k1 = skip_source1_index is not None and p1 == skip_source1_index
            k2 = skip_source2_index is not None and p2 == skip_source2_index
            if k1 and k2:
                continue
            if cs == "L8":
                if k2:
                    out = min(max(tdiv(f1 * p1, 256), 0), 255)
                elif k1:
                    out = min(max(tdiv(f2 * p2, 256), 0), 255)
                else:
                    out = blend(p1, p2)
            else:
                sw = cs.endswith("SWAPPED")
                if sw:
                    p1, p2 = swap16(p1), swap16(p2)
                if k2:
                    out = scale565(p1, f1)
                elif k1:
                    out = scale565(p2, f2)
                else:
                    r = blend(p1 >> 8 & 0xF8, p2 >> 8 & 0xF8)
                    g = blend(p1 >> 3 & 0xFC, p2 >> 3 & 0xFC)
                    bl = blend(p1 << 3 & 0xFF, p2 << 3 & 0xFF)
                    out = (r << 8 & 0xF800) | (g << 3 & 0x07E0) | (bl >> 3 & 0x1F)
                if sw:
                    out = swap16(out)
            d.put(x, y, out)


ALGORITHMS = {
    "Atkinson": (2, 32, [(2, 0, 32), (-1, 1, 32), (0, 1, 32), (0, 2, 32)]),
    "FloydStenberg": (1, 112, [(-1, 1, 48), (0, 1, 80), (1, 1, 16)]),
}


def int16(v):
    v &= 0xFFFF
    return v - 0x10000 if v & 0x8000 else v


def dither(dest_bitmap, source_bitmap, source_colorspace, algorithm=None):
    d, s = bitmap_arg(dest_bitmap), bitmap_arg(source_bitmap)
    if d.width != s.width or d.height != s.height:
        raise TypeError("sizes")
    if d.bits_per_value not in (1, 16):
        raise TypeError("dest bits")
    cs = colorspace_arg(source_colorspace)
    if not ((cs in ("RGB565", "RGB565_SWAPPED", "BGR565", "BGR565_SWAPPED") and s.bits_per_value == 16) or
            (cs == "L8" and s.bits_per_value == 8)):
        raise TypeError("colorspace")
    if algorithm is None:
        algorithm = bitmaptools.DitherAlgorithm.Atkinson
    if not isinstance(algorithm, EnumMember) or ".DitherAlgorithm." not in algorithm.text:
        raise TypeError("algorithm")
    mx, dl, terms = ALGORITHMS[algorithm.text.rsplit(".", 1)[1]]
    w, h = s.width, s.height

    def lum(x, y):
        p = s.get(x, y)
        if cs == "L8":
            return p
        if cs.endswith("SWAPPED"):
            p = swap16(p)
        r, g, b = p >> 8 & 0xF8, p >> 3 & 0xFC, p << 3 & 0xFF
        if cs.startswith("BGR"):
            r, b = b, r
        return (154 * g + 78 * r + 29 * b) >> 8

    # Cells indexed [row][x + mx]; rows beyond the bitmap stay unused.
    cells = {y: [0] * mx + [lum(x, y) for x in range(w)] + [0] * mx for y in range(h)}
    cells.update({y: [0] * (w + 2 * mx) for y in range(h, h + 3)})
    carried = 0
    for y in range(h):
        rtl = y % 2 == 1
        out = [0] * w
        for x in (range(w - 1, -1, -1) if rtl else range(w)):
            total = cells[y][x + mx] + carried
            white = total > 127
            out[x] = 1 if white else 0
            q = int16(total - 255 if white else total)
            for dx, dy, wt in terms:
                cx = x - dx if rtl else x + dx
                cells[y + dy][cx + mx] = int16(cells[y + dy][cx + mx] + tdiv(q * wt, 256))
            carried = tdiv(q * dl, 256)
        for x in range(w):
            d.put(x, y, out[x] if d.bits_per_value == 1 else (0xFFFF if out[x] else 0))


bitmaptools = types.ModuleType("bitmaptools")
for _f in [readinto, rotozoom, arrayblit, alphablend, replace_color, fill_region, boundary_fill, draw_line,
           draw_polygon, draw_circle, blit, dither]:
    setattr(bitmaptools, _f.__name__, _f)
bitmaptools.BlendMode = make_enum("bitmaptools", "BlendMode", [(0, "Normal"), (1, "Screen")])
bitmaptools.DitherAlgorithm = make_enum("bitmaptools", "DitherAlgorithm", [(0, "Atkinson"), (1, "FloydStenberg")])


def run_with_references(path, modules):
    saved = {name: sys.modules.get(name) for name in modules}
    sys.modules.update(modules)
    out = io.StringIO()
    cwd = os.getcwd()
    try:
        os.chdir(os.path.dirname(path))
        with contextlib.redirect_stdout(out):
            with open(path) as f:
                exec(compile(f.read(), path, "exec"), {"__name__": "__main__"})
    finally:
        os.chdir(cwd)
        for name, mod in saved.items():
            if mod is None:
                sys.modules.pop(name, None)
            else:
                sys.modules[name] = mod
    return out.getvalue()


def main():
    with open(os.path.join(HERE, "rows.bin"), "wb") as f:
        f.write(bytes(range(256)))
    for name in ["draw", "copy", "blend", "edges"]:
        path = os.path.join(HERE, name + ".py")
        text = run_with_references(path, {"displayio": displayio, "bitmaptools": bitmaptools})
        with open(os.path.join(HERE, name + ".exp"), "w") as f:
            f.write(text)
        print("wrote", name + ".exp")


if __name__ == "__main__":
    main()
