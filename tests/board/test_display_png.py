#!/usr/bin/env python3
"""A program draws on a simulated TFT wired to the board's SPI bus; the panel's
PNG snapshot is compared pixel by pixel with the picture computed here."""
import argparse
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pnglib import read_png  # noqa: E402

WIRING = "parts:\n  - {type: display, model: tft240x240, cs: GP17, dc: GP20}\n"

PROGRAM = r'''
import board, displayio, fourwire, busdisplay
displayio.release_displays()
bus = fourwire.FourWire(board.SPI(), command=board.GP20, chip_select=board.GP17)
init = bytes([0x01, 0x80, 150, 0x11, 0x80, 255, 0x3A, 0x81, 0x55, 10, 0x29, 0x80, 10])
display = busdisplay.BusDisplay(bus, init, width=240, height=240, auto_refresh=False)

background = displayio.Bitmap(240, 240, 1)
green = displayio.Palette(1)
green[0] = 0x00FF00

checks = displayio.Bitmap(10, 5, 2)
for x in range(10):
    for y in range(5):
        checks[x, y] = (x + y) % 2
shader = displayio.Palette(2)
shader[0] = 0xFFFFFF
shader.make_transparent(0)
shader[1] = 0x0000FF

inner = displayio.Group(scale=2, x=6, y=8)
inner.append(displayio.TileGrid(checks, pixel_shader=shader, x=3, y=4))
root = displayio.Group()
root.append(displayio.TileGrid(background, pixel_shader=green))
root.append(inner)
display.root_group = root
display.refresh()
print("drawn")
'''


def expected(x, y):
    # The inner group sits at (6, 8) and scales by 2; the grid is at (3, 4)
    # inside it, so bitmap pixel (i, j) covers 2x2 panel pixels from
    # (6 + 2 * (3 + i), 8 + 2 * (4 + j)).
    i, j = (x - 6) // 2 - 3, (y - 8) // 2 - 4
    if x >= 6 and y >= 8 and 0 <= i < 10 and 0 <= j < 5 and (i + j) % 2 == 1:
        return "blue"
    return "green"


def colour(rgb):
    r, g, b = rgb
    hi = lambda v: v >= 240
    lo = lambda v: v <= 15
    if lo(r) and hi(g) and lo(b):
        return "green"
    if lo(r) and lo(g) and hi(b):
        return "blue"
    return "other %r" % (rgb,)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--kestrel", required=True)
    args = ap.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        wiring = os.path.join(tmp, "wiring.yaml")
        prog = os.path.join(tmp, "scene.py")
        png = os.path.join(tmp, "panel.png")
        with open(wiring, "w") as f:
            f.write(WIRING)
        with open(prog, "w") as f:
            f.write(PROGRAM)
        r = subprocess.run([args.kestrel, "--log", os.devnull, "--wiring", wiring, "--display-png", png,
                            "run", prog], capture_output=True, timeout=120)
        if r.returncode != 0 or r.stdout != b"drawn\n":
            print("FAILED: program:", r.returncode, r.stdout, r.stderr.decode(errors="replace"))
            return 1
        w, h, rows = read_png(png)
        if (w, h) != (240, 240):
            print("FAILED: panel size", w, h)
            return 1
        bad = [(x, y, colour(rows[y][x]), expected(x, y)) for y in range(h) for x in range(w)
               if colour(rows[y][x]) != expected(x, y)]
        if bad:
            print("FAILED: %d pixels differ, first %r" % (len(bad), bad[:5]))
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
