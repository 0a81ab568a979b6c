# Refresh time of a 240x240 16-bit display: whole-screen refreshes of a scene
# of palette tile grids in a scaled group, then refreshes of one small dirty
# area. The display is a framebufferio.FramebufferDisplay over a framebuffer
# written in Python (RGB565, low byte first), so the program can read what the
# refreshes drew; the panel-side transfer is left out.
#
# What is compared: under Kestrel the firmware's display stack renders; under
# CPython, which has none, the pure-Python model in bench/pydisplay does the
# same: the same scene, the same number of refreshes, the same rectangles
# redrawn each time. Both print a SHA-256 over the bitmask of rows every
# refresh wrote (handed to swapbuffers) and over the final frame, which keeps
# every pixel a refresh left wrong. The per-refresh times go to stderr.
import sys
import time

FULL = 20
PARTIAL = 200

try:
    import displayio
    import framebufferio
except ImportError:
    from pydisplay import displayio, framebufferio
from pydisplay.hashed_framebuffer import Framebuffer


displayio.release_displays()
fb = Framebuffer()
display = framebufferio.FramebufferDisplay(fb, auto_refresh=False)
palette = displayio.Palette(4)
for i, c in enumerate((0x000000, 0xFF0000, 0x00FF00, 0x0000FF)):
    palette[i] = c
bitmap = displayio.Bitmap(60, 60, 4)
for y in range(60):
    for x in range(60):
        bitmap[x, y] = (x // 6 + y // 6) % 4
root = displayio.Group(scale=2)
root.append(displayio.TileGrid(bitmap, pixel_shader=palette, width=2, height=2, tile_width=60, tile_height=60))
display.root_group = root

t0 = time.monotonic_ns()
for i in range(FULL):
    palette[1] = 0xFF0000 + i  # a palette change redraws the whole grid
    display.refresh()
t1 = time.monotonic_ns()
for i in range(PARTIAL):
    bitmap[10, 10] = i % 4
    display.refresh()
t2 = time.monotonic_ns()
fb.hash.update(fb.buffer)
print("full refresh: %.2f ms" % ((t1 - t0) / FULL / 1e6), file=sys.stderr)
print("small dirty-area refresh: %.3f ms" % ((t2 - t1) / PARTIAL / 1e6), file=sys.stderr)
displayio.release_displays()

print("full refreshes:", FULL)
print("partial refreshes:", PARTIAL)
print("frames sent:", fb.swaps)
print("sha256:", fb.hash.digest().hex())
