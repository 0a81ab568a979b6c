# Refresh time of vector shapes on a 240x240 16-bit display: whole-screen
# refreshes of a scene of circles, rectangles and a polygon over a tile grid,
# then refreshes after moving one small circle. The display is a
# framebufferio.FramebufferDisplay over a framebuffer written in Python
# (RGB565, low byte first), so the program can read what the refreshes drew;
# the panel-side transfer is left out.
#
# What is compared: under Kestrel the firmware's display stack renders; under
# CPython, which has none, the pure-Python model in bench/pydisplay does the
# same: the same scene, the same number of refreshes, the same rectangles
# redrawn each time (every shape's own rectangle after a palette change, the
# merged old and new place of the moving circle). Both print a SHA-256 over
# the bitmask of rows every refresh wrote and over the final frame, which
# keeps every pixel a refresh left wrong. The per-refresh times go to stderr.
import sys
import time

FULL = 10
MOVES = 200

try:
    import displayio
    import framebufferio
    import vectorio
except ImportError:
    from pydisplay import displayio, framebufferio, vectorio
from pydisplay.hashed_framebuffer import Framebuffer


displayio.release_displays()
fb = Framebuffer()
display = framebufferio.FramebufferDisplay(fb, auto_refresh=False)
palette = displayio.Palette(4)
for i, c in enumerate((0x000000, 0xFF0000, 0x00FF00, 0x0000FF)):
    palette[i] = c
root = displayio.Group()
root.append(displayio.TileGrid(displayio.Bitmap(240, 240, 1), pixel_shader=palette))
for i in range(6):
    root.append(vectorio.Circle(pixel_shader=palette, radius=30, x=40 + 32 * i, y=60, color_index=1 + i % 3))
    root.append(vectorio.Rectangle(pixel_shader=palette, width=30, height=50, x=10 + 38 * i, y=110,
                                   color_index=1 + (i + 1) % 3))
star = [(0, -60), (35, 48), (-57, -18), (57, -18), (-35, 48)]
root.append(vectorio.Polygon(pixel_shader=palette, points=star, x=120, y=180, color_index=3))
mover = vectorio.Circle(pixel_shader=palette, radius=8, x=20, y=20, color_index=2)
root.append(mover)
display.root_group = root

t0 = time.monotonic_ns()
for i in range(FULL):
    palette[1] = 0xFF0000 + i  # a palette change redraws every shape
    display.refresh()
t1 = time.monotonic_ns()
for i in range(MOVES):
    mover.x = 20 + i % 200
    display.refresh()
t2 = time.monotonic_ns()
fb.hash.update(fb.buffer)
print("full refresh: %.2f ms" % ((t1 - t0) / FULL / 1e6), file=sys.stderr)
print("moving-circle refresh: %.3f ms" % ((t2 - t1) / MOVES / 1e6), file=sys.stderr)
displayio.release_displays()

print("full refreshes:", FULL)
print("moves:", MOVES)
print("frames sent:", fb.swaps)
print("sha256:", fb.hash.digest().hex())
