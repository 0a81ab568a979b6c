#!/usr/bin/env python3
"""A program draws vector shapes among tile grids on a simulated TFT wired to
the board's SPI bus, moves one and refreshes again; the panel's PNG snapshot is
compared pixel by pixel with the picture computed here from the scene."""
import argparse
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pnglib import differing_pixels, read_png, run_scene  # noqa: E402

PART = "{type: display, model: tft240x240, cs: GP17, dc: GP20}"

PROGRAM = r'''
import board, displayio, fourwire, busdisplay, vectorio
displayio.release_displays()
bus = fourwire.FourWire(board.SPI(), command=board.GP20, chip_select=board.GP17)
init = bytes([0x01, 0x80, 150, 0x11, 0x80, 255, 0x3A, 0x81, 0x55, 10, 0x29, 0x80, 10])
display = busdisplay.BusDisplay(bus, init, width=240, height=240, auto_refresh=False)

background = displayio.Bitmap(240, 240, 1)
green = displayio.Palette(1)
green[0] = 0x00FF00

colours = displayio.Palette(4)
colours[0] = 0x0000FF
colours[1] = 0xFF0000
colours[2] = 0xFFFF00
colours[3] = 0x000000
colours.make_transparent(3)

checks = displayio.Bitmap(8, 8, 2)
for x in range(8):
    for y in range(8):
        checks[x, y] = (x + y) % 2
shader = displayio.Palette(2)
shader.make_transparent(0)
shader[1] = 0xFFFFFF

root = displayio.Group()
root.append(displayio.TileGrid(background, pixel_shader=green))
circle = vectorio.Circle(pixel_shader=colours, radius=20, x=60, y=60, color_index=0)
root.append(circle)
inner = displayio.Group(scale=2, x=10, y=10)
inner.append(vectorio.Rectangle(pixel_shader=colours, width=30, height=20, x=50, y=30, color_index=2))
root.append(inner)
u = [(0, 0), (30, 0), (30, 30), (20, 30), (20, 10), (10, 10), (10, 30), (0, 30)]
root.append(vectorio.Polygon(pixel_shader=colours, points=u, x=150, y=150, color_index=1))
# Invisible: its colour is transparent, the circle shows through.
root.append(vectorio.Rectangle(pixel_shader=colours, width=40, height=40, x=170, y=40, color_index=3))
root.append(displayio.TileGrid(checks, pixel_shader=shader, x=160, y=165))
display.root_group = root
display.refresh()
circle.location = (60, 180)
display.refresh()
print("drawn")
'''


def expected(x, y):
    # The checkered grid on top: odd squares white, even ones transparent.
    if 160 <= x < 168 and 165 <= y < 173 and (x - 160 + y - 165) % 2 == 1:
        return "white"
    # The U-shaped polygon at (150, 150): its bar and its two legs, with the
    # top and left edges inside and the bottom and right edges outside.
    px, py = x - 150, y - 150
    if 0 <= px < 30 and 0 <= py < 30 and (py < 10 or px < 10 or px >= 20):
        return "red"
    # The group at (10, 10) scales the rectangle's position (50, 30) by 2 but
    # not its 30 x 20 size.
    if 110 <= x < 140 and 70 <= y < 90:
        return "yellow"
    # The circle after its move: the diamond or the disc of radius 20.
    dx, dy = abs(x - 60), abs(y - 180)
    if dx + dy <= 20 or dx * dx + dy * dy <= 400:
        return "blue"
    return "green"


def colour(rgb):
    r, g, b = rgb
    hi = lambda v: v >= 240
    lo = lambda v: v <= 15
    names = {(0, 1, 0): "green", (0, 0, 1): "blue", (1, 0, 0): "red", (1, 1, 0): "yellow", (1, 1, 1): "white"}
    for key, name in names.items():
        if all(hi(v) if k else lo(v) for k, v in zip(key, (r, g, b))):
            return name
    return "other %r" % (rgb,)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--kestrel", required=True)
    args = ap.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        r, png = run_scene(args.kestrel, tmp, PART, PROGRAM)
        if r.returncode != 0 or r.stdout != b"drawn\n":
            print("FAILED: program:", r.returncode, r.stdout, r.stderr.decode(errors="replace"))
            return 1
        w, h, rows = read_png(png)
        if (w, h) != (240, 240):
            print("FAILED: panel size", w, h)
            return 1
        bad = differing_pixels(rows, colour, expected)
        if bad:
            print("FAILED: %d pixels differ, first %r" % (len(bad), bad[:5]))
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
