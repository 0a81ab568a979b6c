# Block copies: blit with clipping, overlap and skip indices, arrayblit from
# arrays of 1, 2 and 4 byte elements, raw rows read from a file, and rotozoom.
import array
import math

import bitmaptools
import displayio


def show(b):
    for y in range(b.height):
        print(" ".join("%x" % b[x, y] for x in range(b.width)))
    print()


def err(f):
    try:
        f()
        print("no error")
    except Exception as e:
        print(type(e).__name__)


def pattern(w, h, n, mul=3):
    b = displayio.Bitmap(w, h, n)
    for y in range(h):
        for x in range(w):
            b[x, y] = (x * mul + y * 5) % n
    return b


src = pattern(6, 5, 16)
dst = displayio.Bitmap(10, 8, 16)
dst.fill(1)
bitmaptools.blit(dst, src, 6, 5)  # clipped at the right and bottom
bitmaptools.blit(dst, src, 0, 0, x1=1, y1=1, x2=4, y2=3)
bitmaptools.blit(dst, src, 0, 4, 0, 0, 6, 2, skip_source_index=0, skip_dest_index=1)
show(dst)
# Overlapping copies within one bitmap, in every direction.
for x, y, x1, y1 in [(1, 0, 0, 0), (0, 1, 0, 0), (0, 0, 1, 1), (2, 1, 0, 0), (0, 2, 3, 0)]:
    b = pattern(8, 6, 16)
    bitmaptools.blit(b, b, x, y, x1=x1, y1=y1, x2=x1 + 5, y2=y1 + 4)
    show(b)
small = pattern(6, 5, 4)
big = pattern(6, 5, 256)
bitmaptools.blit(big, small, 0, 0)
show(big)
err(lambda: bitmaptools.blit(small, big, 0, 0))
err(lambda: bitmaptools.blit(dst, src, 11, 0))
err(lambda: bitmaptools.blit(dst, src, 0, -1))
err(lambda: bitmaptools.blit(dst, src, 0, 0, x1=4, x2=3))
err(lambda: bitmaptools.blit(dst, src, 0, 0, y2=6))
err(lambda: bitmaptools.blit(dst, "src", 0, 0))

b = displayio.Bitmap(7, 5, 16)
bitmaptools.arrayblit(b, bytes(range(1, 36)))
show(b)
bitmaptools.arrayblit(b, array.array("H", [0x100, 2, 0x103, 4, 5, 6]), 2, 1, 5, 3, skip_index=4)
show(b)
bitmaptools.arrayblit(b, array.array("I", [0x7FFFFFF7, 9, 10, 11]), x1=5, y1=3)
show(b)
err(lambda: bitmaptools.arrayblit(b, bytes(8), 0, 0, 3, 3))
err(lambda: bitmaptools.arrayblit(b, array.array("q", [1] * 40)))
err(lambda: bitmaptools.arrayblit(b, bytes(40), 0, 0, 8, 1))

# readinto: rows.bin holds 256 bytes 0, 1, 2, ... 255.
cases = [
    (8, 6, 2, 1, 1, False, False, False),
    (8, 6, 2, 1, 1, True, False, False),
    (5, 4, 4, 2, 1, False, False, False),
    (5, 4, 4, 2, 1, True, False, True),
    (6, 4, 16, 4, 1, False, False, False),
    (6, 4, 16, 4, 1, True, False, False),
    (4, 3, 256, 8, 1, False, False, True),
    (3, 3, 65536, 16, 2, False, False, False),
    (3, 3, 65536, 16, 2, False, True, False),
    (3, 2, 65536, 24, 1, False, False, False),
    (3, 2, 65536, 32, 4, False, False, False),
    (3, 2, 65536, 32, 4, False, True, True),
    (5, 3, 16, 4, 4, False, True, False),
]
for w, h, n, bpp, es, rev, swap, rows in cases:
    b = displayio.Bitmap(w, h, n)
    with open("rows.bin", "rb") as f:
        bitmaptools.readinto(b, f, bpp, element_size=es, reverse_pixels_in_element=rev,
                             swap_bytes_in_element=swap, reverse_rows=rows)
    print("readinto", w, h, bpp, es, rev, swap, rows)
    show(b)
b = displayio.Bitmap(4, 4, 16)
with open("rows.bin", "rb") as f:
    err(lambda: bitmaptools.readinto(b, f, 24, element_size=2))
    err(lambda: bitmaptools.readinto(b, f, 12))
    err(lambda: bitmaptools.readinto(b, f, 8, element_size=3))
b = displayio.Bitmap(200, 4, 2)
with open("rows.bin", "rb") as f:
    err(lambda: bitmaptools.readinto(b, f, 8))  # 800 bytes wanted, 256 there
err(lambda: bitmaptools.readinto(b, 5, 8))

# rotozoom: identity about the centres, a quarter and a small turn, scaling,
# clips, skip index, and a pivot far away.
src = pattern(5, 4, 16)
cases = [
    {},
    {"angle": math.pi / 2},
    {"angle": 0.5},
    {"angle": -2.0, "scale": 1.5},
    {"scale": 2.0},
    {"scale": 0.5, "ox": 2, "oy": 2},
    {"dest_clip0": (6, 5), "dest_clip1": (2, 1), "skip_index": 3},
    {"source_clip0": (1, 1), "source_clip1": (4, 3), "px": 0, "py": 0, "ox": 0, "oy": 0},
    {"ox": 100000, "oy": -5},
    {"scale": -3.0, "angle": 3.0},
    {"scale": 0.0},
]
for i, kw in enumerate(cases):
    d = displayio.Bitmap(9, 7, 16)
    d.fill(15)
    bitmaptools.rotozoom(d, src, **kw)
    print("rotozoom case", i)
    show(d)
err(lambda: bitmaptools.rotozoom(displayio.Bitmap(4, 4, 2), src))
err(lambda: bitmaptools.rotozoom(d, src, dest_clip0=(1, 2, 3)))
err(lambda: bitmaptools.rotozoom(d, src, dest_clip0=5))
err(lambda: bitmaptools.rotozoom(d, src, source_clip1=(1.5, 2)))
err(lambda: bitmaptools.rotozoom(d, src, 1, 2))


# A clip corner whose items deinitialise the destination while being read.
class Corner:
    def __init__(self, victim):
        self.victim = victim

    def __len__(self):
        return 2

    def __getitem__(self, i):
        if i >= 2:
            raise IndexError(i)
        self.victim.deinit()
        return 1


d = displayio.Bitmap(9, 7, 16)
err(lambda: bitmaptools.rotozoom(d, src, dest_clip0=Corner(d)))
