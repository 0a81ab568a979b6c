#!/usr/bin/env python3
"""A display made by one program is released with it: the next run (after
Ctrl-D) makes it again on the same bus and pins, and the board keeps going."""
import argparse
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from console_board import Checker, ConsoleBoard  # noqa: E402

CODE = r'''
import board, displayio, fourwire, busdisplay
bus = fourwire.FourWire(board.SPI(), command=board.GP20, chip_select=board.GP17)
init = bytes([0x01, 0x80, 150, 0x11, 0x80, 255, 0x3A, 0x81, 0x55, 10, 0x29, 0x80, 10])
display = busdisplay.BusDisplay(bus, init, width=240, height=240, auto_refresh=False)
bitmap = displayio.Bitmap(240, 240, 2)
palette = displayio.Palette(2)
palette[1] = 0xFF0000
bitmap.fill(1)
group = displayio.Group()
group.append(displayio.TileGrid(bitmap, pixel_shader=palette))
display.root_group = group
display.refresh()
print("shown", display.width)
'''


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--kestrel", required=True)
    args = ap.parse_args()
    c = Checker()
    with tempfile.TemporaryDirectory() as tmp:
        wiring = os.path.join(tmp, "wiring.yaml")
        with open(wiring, "w") as f:
            f.write("parts:\n  - {type: display, model: tft240x240, cs: GP17, dc: GP20}\n")
        b = ConsoleBoard(args.kestrel, files={"code.py": CODE}, args=("--wiring", wiring))
        try:
            first = b.read_until(b"Code done running.").decode(errors="replace")
            c.check("shown 240" in first, "first run shows the display", first[-400:])
            b.write(b"\x04")
            second = b.read_until(b"Code done running.").decode(errors="replace")
            c.check("shown 240" in second and "Traceback" not in second, "second run makes it again", second[-400:])
        finally:
            b.close()
    return c.done()


if __name__ == "__main__":
    sys.exit(main())
