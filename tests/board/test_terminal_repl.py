#!/usr/bin/env python3
"""The supervisor's terminal on a TFT: code.py makes a 320 x 240 display and
ends; the display keeps showing displayio.KESTREL_TERMINAL, the REPL typed on
the serial console appears in its scroll area and the status bar names the
REPL. The panel picture is read back into text with the built-in font's
glyphs (tools/gen_font_6x12.txt)."""
import argparse
import os
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(ROOT, "tools"))
sys.path.insert(0, os.path.join(ROOT, "tests", "py", "terminal"))
import gen_font  # noqa: E402
import lvfont_make as lv  # noqa: E402
from console_board import LIMIT, Checker, ConsoleBoard  # noqa: E402
from pnglib import read_png  # noqa: E402

WIRING = "parts:\n  - {type: display, model: tft320x240, cs: GP17, dc: GP20}\n"

CODE = r'''
import board, displayio, fourwire, busdisplay
displayio.release_displays()
bus = fourwire.FourWire(board.SPI(), command=board.GP20, chip_select=board.GP17)
init = bytes([0x01, 0x80, 150, 0x11, 0x80, 255, 0x3A, 0x81, 0x55, 10, 0x29, 0x80, 10])
display = busdisplay.BusDisplay(bus, init, width=320, height=240)
print("display up", display.root_group is displayio.KESTREL_TERMINAL)
g = displayio.KESTREL_TERMINAL
print("layout", g.scale, [(t.x, t.y, t.width, t.height, t.tile_width, t.tile_height) for t in g], g[0].bitmap.width)
# Heap objects given to the terminal's grids go with this program; the
# terminal must not keep them.
if g[0].bitmap.width == 570:
    g[0].bitmap = displayio.Bitmap(570, 12, 1)
    g[0].pixel_shader = displayio.Palette(2)
    g[1].pixel_shader = displayio.Palette(16)
'''

# A font file for the terminal: the built-in glyphs in 8 x 14 cells (one
# column and one row of margin), so the picture can be read back the same way.
FILE_CELL = (8, 14)


def font_file():
    glyphs = {cp: (8, 1, -2, cell) for cp, cell in gen_font.cells().items()}
    # Enough further glyphs that the cache has more than 255 slots: the
    # terminal's tiles then need 16-bit indices.
    for cp in range(0x100, 0x100 + 210):
        glyphs[cp] = lv.block_glyph(8, 1 + cp % 6, 1 + cp % 11)
    return lv.make_font(glyphs, font_size=14, ascent=11, default_advance=8, xy_bits=4)


def file_glyph_table():
    table = {}
    for cp, cell in gen_font.cells().items():
        big = [[0] * 8 for _ in range(14)]
        for y in range(12):
            for x in range(6):
                big[1 + y][1 + x] = cell[y][x]
        table.setdefault(tuple(tuple(r) for r in big), chr(cp))
    return table

# The layout for 320 x 240 with the 6 x 12 font at scale 1: 53 columns and
# 19 scroll rows right- and bottom-aligned, and a 51-cell status bar to the
# right of the 12 x 12 logo.
SCROLL = (2, 12, 53, 19)
STATUS = (14, 0, 51, 1)


def glyph_table():
    table = {}
    for cp, cell in gen_font.cells().items():
        table.setdefault(tuple(tuple(r) for r in cell), chr(cp))
    return table


def read_text(rows, area, table, cell_size=(6, 12)):
    x0, y0, cols, nrows = area
    cw, ch = cell_size
    lines = []
    for r in range(nrows):
        line = ""
        for c in range(cols):
            cell = tuple(tuple(1 if sum(rows[y0 + r * ch + y][x0 + c * cw + x]) > 384 else 0 for x in range(cw))
                         for y in range(ch))
            line += table.get(cell, "?")
        lines.append(line.rstrip())
    return lines


def wait_for_picture(png, done):
    """Reads the panel picture until done(rows) holds or the time is up; returns
    the last rows read."""
    end = time.monotonic() + LIMIT
    rows = None
    while time.monotonic() < end:
        if os.path.exists(png):
            try:
                rows = read_png(png)[2]
            except (ValueError, OSError, IndexError, KeyError):
                rows = None  # being rewritten
            if rows and done(rows):
                break
        time.sleep(0.2)
    return rows


def repl_on_display(kestrel, ck):
    table = glyph_table()
    tmp = tempfile.mkdtemp(prefix="kestrel-terminal-")
    wiring = os.path.join(tmp, "wiring.yaml")
    png = os.path.join(tmp, "panel.png")
    with open(wiring, "w") as f:
        f.write(WIRING)
    board = ConsoleBoard(kestrel, files={"code.py": CODE}, args=["--wiring", wiring, "--display-png", png])
    try:
        ck.check(board.read_until(b"display up True") is not None, "code.py made the display")
        layout = board.read_until(b"layout") and board.read_until(b"\n")
        ck.check(layout is not None and b"1 [(2, 12, 53, 19, 6, 12), (0, 0, 1, 1, 12, 12), (14, 0, 51, 1, 6, 12)] 570"
                 in layout, "built-in font layout at scale 1", layout)
        ck.check(board.read_until(b"to enter the REPL") is not None, "press-any-key message")
        board.write(b"\r")
        ck.check(board.read_until(b">>> ") is not None, "REPL prompt on the console")
        board.write(b"print(6*7)\r")
        ck.check(board.read_until(b"42") is not None, "REPL answer on the console")

        def shown(rows):
            screen = "\n".join(read_text(rows, SCROLL, table))
            return ">>> print(6*7)\n42\n>>>" in screen and "REPL" in read_text(rows, STATUS, table)[0]

        rows = wait_for_picture(png, shown)
        screen = read_text(rows, SCROLL, table) if rows else []
        status = read_text(rows, STATUS, table) if rows else []
        ck.check(">>> print(6*7)\n42\n>>>" in "\n".join(screen), "REPL lines on the display", screen)
        ck.check(screen and screen[-1] == ">>>", "prompt on the bottom row", screen[-3:])
        ck.check(status and status[0].startswith("REPL |"), "status bar names the REPL", status)
        ck.check(any("display up True" in line for line in screen), "program output on the display", screen)
        # Switching the display's status bar off clears it there.
        board.write(b"import supervisor; supervisor.status_bar.display = False\r")
        ck.check(board.read_until(b">>> ") is not None, "status bar switched off")
        rows = wait_for_picture(png, lambda rows: read_text(rows, STATUS, table)[0] == "")
        status = read_text(rows, STATUS, table) if rows else ["?"]
        ck.check(status[0] == "", "status bar cleared on the display", status)
    finally:
        err = board.close()
    if ck.failures:
        print(err[-2000:])


def font_file_and_scale(kestrel, ck):
    """/fonts/terminal.lvfontbin replaces the built-in font; a scale of 0 in
    settings.toml is ignored."""
    table = file_glyph_table()
    tmp = tempfile.mkdtemp(prefix="kestrel-terminal-")
    wiring = os.path.join(tmp, "wiring.yaml")
    png = os.path.join(tmp, "panel.png")
    with open(wiring, "w") as f:
        f.write(WIRING)
    files = {"code.py": CODE, "fonts/terminal.lvfontbin": font_file(), "settings.toml": "KESTREL_TERMINAL_SCALE = 0\n"}
    board = ConsoleBoard(kestrel, files=files, args=["--wiring", wiring, "--display-png", png])
    try:
        ck.check(board.read_until(b"display up True") is not None, "code.py made the display (font file)")
        layout = board.read_until(b"layout") and board.read_until(b"\n")
        # 40 columns of 8 and 17 rows of 14: a 40 x 16 scroll area at y = 16
        # and a 38-cell status bar; the cache holds the 305 glyphs of the file.
        ck.check(layout is not None and b"1 [(0, 16, 40, 16, 8, 14), (0, 0, 1, 1, 12, 12), (16, -2, 38, 1, 8, 14)] 2440"
                 in layout, "font file layout", layout)
        ck.check(board.read_until(b"to enter the REPL") is not None, "press-any-key message (font file)")
        board.write(b"\r")
        board.write(b"print('on', 'file')\r")
        ck.check(board.read_until(b"on file") is not None, "REPL answer (font file)")
        area = (0, 16, 40, 16)

        def shown(rows):
            return "on file" in read_text(rows, area, table, FILE_CELL)

        rows = wait_for_picture(png, shown)
        screen = read_text(rows, area, table, FILE_CELL) if rows else []
        ck.check("on file" in screen and ">>> print('on', 'file')" in screen, "font file glyphs on the display",
                 screen)
    finally:
        err = board.close()
    if ck.failures:
        print(err[-2000:])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--kestrel", required=True)
    args = ap.parse_args()
    kestrel = os.path.abspath(args.kestrel)
    ck = Checker()
    repl_on_display(kestrel, ck)
    font_file_and_scale(kestrel, ck)
    return ck.done()


if __name__ == "__main__":
    sys.exit(main())
