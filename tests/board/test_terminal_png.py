#!/usr/bin/env python3
"""Text on a simulated 320 x 240 TFT, compared pixel by pixel with pictures
computed here: a terminalio.Terminal with the built-in font (its glyphs read
from the font's source, tools/gen_font_6x12.txt), and one with an LVGL font
file (built by tests/py/terminal/lvfont_make.py)."""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(ROOT, "tools"))
sys.path.insert(0, os.path.join(ROOT, "tests", "py", "terminal"))
import gen_font  # noqa: E402
import lvfont_make as lv  # noqa: E402
from pnglib import read_png  # noqa: E402

WIRING = "parts:\n  - {type: display, model: tft320x240, cs: GP17, dc: GP20}\n"

SETUP = r'''
import board, displayio, fourwire, busdisplay, terminalio
displayio.release_displays()
bus = fourwire.FourWire(board.SPI(), command=board.GP20, chip_select=board.GP17)
init = bytes([0x01, 0x80, 150, 0x11, 0x80, 255, 0x3A, 0x81, 0x55, 10, 0x29, 0x80, 10])
display = busdisplay.BusDisplay(bus, init, width=320, height=240, auto_refresh=False)
root = displayio.Group()
background = displayio.Bitmap(320, 240, 1)
blue = displayio.Palette(1)
blue[0] = 0x0000FF
root.append(displayio.TileGrid(background, pixel_shader=blue))
'''

BUILTIN = SETUP + r'''
text = displayio.Palette(2)
text[0] = 0x000000
text[1] = 0xFFFFFF
grid = displayio.TileGrid(terminalio.FONT.bitmap, pixel_shader=text, width=20, height=3,
                          tile_width=6, tile_height=12, x=10, y=20)
root.append(grid)
t = terminalio.Terminal(grid, terminalio.FONT)
t.write(b"Hello, Kestrel!\r\n~{|}(0O)")
display.root_group = root
display.refresh()
print("drawn")
'''

# The built-in terminal: storage row 0 is the bottom screen row at first, so
# the first line lands at the bottom and the line feed scrolls it up by one.
BUILTIN_SCREEN = ["", "Hello, Kestrel!", "~{|}(0O)"]

DISK = SETUP + r'''
import storage, lvfontio
import lvfont_make as lv


class RAMBlockDev:
    def __init__(self, blocks):
        self.data = bytearray(blocks * 512)

    def readblocks(self, n, buf):
        buf[:] = self.data[n * 512 : n * 512 + len(buf)]

    def writeblocks(self, n, buf):
        self.data[n * 512 : n * 512 + len(buf)] = buf

    def ioctl(self, op, arg):
        return len(self.data) // 512 if op == 4 else 512 if op == 5 else None


from disk_glyphs import GLYPHS, SIZE, ASCENT, ADVANCE
dev = RAMBlockDev(128)
storage.VfsFat.mkfs(dev)
storage.mount(storage.VfsFat(dev), "/")
with open("/font.bin", "wb") as f:
    f.write(lv.make_font(GLYPHS, SIZE, ASCENT, ADVANCE, bpp=2, xy_bits=4))
font = lvfontio.OnDiskFont("/font.bin", max_glyphs=8)
shades = displayio.Palette(4)
for i, c in enumerate((0x000000, 0x550000, 0xAA0000, 0xFF0000)):
    shades[i] = c
w, h = font.get_bounding_box()
grid = displayio.TileGrid(font.bitmap, pixel_shader=shades, width=6, height=2, tile_width=w, tile_height=h,
                          x=30, y=40)
root.append(grid)
t = terminalio.Terminal(grid, font)
t.write(b"\x1b[2JAB BA\r\nBAA")
display.root_group = root
display.refresh()
print("drawn")
'''

# An 8 x 10 two-bit font: 'A' a diagonal of growing shades, 'B' a framed box
# that sits below the baseline, and the space.
DISK_GLYPHS = r'''
SIZE, ASCENT, ADVANCE = 10, 8, 8
GLYPHS = {
    32: (8, 0, 0, [[0]]),
    65: (8, 1, 0, [[x % 3 + 1 if x == y else 0 for x in range(6)] for y in range(6)]),
    66: (8, 2, -2, [[3 if x in (0, 3) or y in (0, 4) else 1 for x in range(4)] for y in range(5)]),
}
'''
DISK_SCREEN = ["AB BA", "BAA"]


def builtin_expected():
    cells = gen_font.cells()
    pic = {}
    for r, line in enumerate(BUILTIN_SCREEN):
        for c in range(20):
            ch = ord(line[c]) if c < len(line) else 32
            for y in range(12):
                for x in range(6):
                    pic[(10 + c * 6 + x, 20 + r * 12 + y)] = (255, 255, 255) if cells[ch][y][x] else (0, 0, 0)
    return pic


def disk_expected():
    ns = {}
    exec(DISK_GLYPHS, ns)
    size, ascent, adv, glyphs = ns["SIZE"], ns["ASCENT"], ns["ADVANCE"], ns["GLYPHS"]
    shade = [(0, 0, 0), (0x55, 0, 0), (0xAA, 0, 0), (0xFF, 0, 0)]
    pic = {}
    for r in range(2):
        line = DISK_SCREEN[r]
        for c in range(6):
            ch = ord(line[c]) if c < len(line) else 32
            _, bx, by, rows = glyphs[ch]
            cell = [[0] * adv for _ in range(size)]
            top = ascent - by - len(rows)
            for j, row in enumerate(rows):
                for i, v in enumerate(row):
                    if 0 <= bx + i < adv and 0 <= top + j < size:
                        cell[top + j][bx + i] = v
            for y in range(size):
                for x in range(adv):
                    pic[(30 + c * adv + x, 40 + r * size + y)] = shade[cell[y][x]]
    return pic


def near(a, b):
    return all(abs(p - q) <= 8 for p, q in zip(a, b))


def compare(png, expected):
    w, h, rows = read_png(png)
    if (w, h) != (320, 240):
        return "panel size %dx%d" % (w, h)
    bad = []
    for y in range(h):
        for x in range(w):
            want = expected.get((x, y), (0, 0, 255))
            if not near(rows[y][x], want):
                bad.append((x, y, rows[y][x], want))
    if bad:
        return "%d pixels differ, first %r" % (len(bad), bad[:4])
    return None


def run(kestrel, tmp, program, expected, extra=()):
    prog = os.path.join(tmp, "scene.py")
    png = os.path.join(tmp, "panel.png")
    with open(prog, "w") as f:
        f.write(program)
    r = subprocess.run([kestrel, "--log", os.devnull, "--wiring", os.path.join(tmp, "wiring.yaml"),
                        "--display-png", png, "run", prog], capture_output=True, timeout=120, cwd=tmp)
    if r.returncode != 0 or r.stdout != b"drawn\n":
        return "program: %r %r %s" % (r.returncode, r.stdout, r.stderr.decode(errors="replace"))
    return compare(png, expected)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--kestrel", required=True)
    args = ap.parse_args()
    kestrel = os.path.abspath(args.kestrel)
    failed = 0
    with tempfile.TemporaryDirectory() as tmp:
        with open(os.path.join(tmp, "wiring.yaml"), "w") as f:
            f.write(WIRING)
        shutil.copy(os.path.join(ROOT, "tests", "py", "terminal", "lvfont_make.py"), tmp)
        with open(os.path.join(tmp, "disk_glyphs.py"), "w") as f:
            f.write(DISK_GLYPHS)
        for name, program, expected in (("built-in font", BUILTIN, builtin_expected()),
                                        ("font file", DISK, disk_expected())):
            why = run(kestrel, tmp, program, expected)
            if why:
                print("FAILED:", name, why)
                failed += 1
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
