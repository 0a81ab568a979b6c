# Time of the bitmap tools and filters on 240x240 bitmaps: lines (many of them
# reaching far outside), a flood fill of a striped maze, a 5x5 convolution and
# a blend through a precomputed table.
#
# What is compared: under Kestrel the firmware's bitmaptools and bitmapfilter
# do the work; under CPython, which has neither, the pure-Python model in
# bench/pydisplay does the same operations on the same bitmaps. Both print a
# SHA-256 over the bitmaps' pixel memory (the layout the firmware keeps) after
# each stage. The blend table is built from integers so that both interpreters
# hold the same bytes. The times go to stderr.
import hashlib
import sys
import time

LINES = 400
ROUNDS = 3

try:
    import bitmapfilter
    import bitmaptools
    import displayio

    def memory(bitmap):
        return bitmap
except ImportError:
    from pydisplay import bitmapfilter, bitmaptools, displayio

    def memory(bitmap):
        return bitmap._memory()

h = hashlib.new("sha256")
b = displayio.Bitmap(240, 240, 4)
t0 = time.monotonic_ns()
for i in range(LINES):
    bitmaptools.draw_line(b, -100000 + i, -50000, 100000, 60000 - 97 * i, 1 + i % 3)
t1 = time.monotonic_ns()
h.update(memory(b))
for r in range(ROUNDS):
    b.fill(0)
    for y in range(1, 240, 2):
        bitmaptools.draw_line(b, 1 if (y // 2) % 2 else 0, y, 239 if (y // 2) % 2 else 238, y, 1)
    bitmaptools.boundary_fill(b, 0, 0, 2)
t2 = time.monotonic_ns()
h.update(memory(b))
c = displayio.Bitmap(240, 240, 65536)
for y in range(240):
    bitmaptools.draw_line(c, 0, y, 239, y, (y * 331) & 0xFFFF)
kernel = [1, 4, 6, 4, 1, 4, 16, 24, 16, 4, 6, 24, 36, 24, 6, 4, 16, 24, 16, 4, 1, 4, 6, 4, 1]
for r in range(ROUNDS):
    bitmapfilter.morph(c, kernel)
t3 = time.monotonic_ns()
h.update(memory(c))
# The table of a * b on 6-bit channels, rounded.
table = bytes((i * j + 31) // 63 for i in range(64) for j in range(64))
d = displayio.Bitmap(240, 240, 65536)
for r in range(ROUNDS):
    bitmapfilter.blend(d, c, c, table)
t4 = time.monotonic_ns()
h.update(memory(d))
print("draw_line (far endpoints): %.3f ms" % ((t1 - t0) / LINES / 1e6), file=sys.stderr)
print("maze boundary_fill: %.2f ms" % ((t2 - t1) / ROUNDS / 1e6), file=sys.stderr)
print("morph 5x5: %.2f ms" % ((t3 - t2) / ROUNDS / 1e6), file=sys.stderr)
print("blend: %.2f ms" % ((t4 - t3) / ROUNDS / 1e6), file=sys.stderr)

print("lines:", LINES)
print("rounds:", ROUNDS)
print("sha256:", h.digest().hex())
