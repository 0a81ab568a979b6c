#!/usr/bin/env python3
"""E-paper and memory-LCD scenes drawn on the simulated panels (an SSD16xx
e-paper controller with a BUSY line, a Sharp memory LCD and the colour JDI
one). Each panel's PNG snapshot is compared pixel by pixel with the picture
computed here from the scene's definition, and the panel models must not have
logged a malformed stream (a command sent while the controller was busy, a
VCOM level repeated, a line cut short, ...)."""
import argparse
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pnglib import differing_pixels, panel_complaints, read_png, run_scene  # noqa: E402

EPD_SETUP = r'''
import board, displayio, fourwire, epaperdisplay, time
displayio.release_displays()
bus = fourwire.FourWire(board.SPI(), command=board.GP20, chip_select=board.GP17, baudrate=4000000)
# software reset (then wait for BUSY), data entry X+ Y+, 296 gate lines,
# border, RAM options, update sequence
start = bytes([0x12, 0x80, 5, 0x11, 0x01, 0x03, 0x01, 0x03, 0x27, 0x01, 0x00, 0x3C, 0x01, 0x05,
               0x21, 0x02, RAM_OPTION, 0x80, 0x22, 0x01, 0xF7])
stop = bytes([0x10, 0x01, 0x01])  # deep sleep
'''

# Tri-colour panel with a BUSY line: a full refresh, a refresh refused while
# the panel is busy, then a partial refresh through the RAM window.
EPD_TRICOLOR = EPD_SETUP.replace("RAM_OPTION", "0x00") + r'''
d = epaperdisplay.EPaperDisplay(bus, start, stop, width=128, height=296, ram_width=128, ram_height=296,
    set_column_window_command=0x44, set_row_window_command=0x45, set_current_column_command=0x4E,
    set_current_row_command=0x4F, write_black_ram_command=0x24, write_color_ram_command=0x26,
    highlight_color=0xFF0000, refresh_display_command=0x20, busy_pin=board.GP21,
    seconds_per_frame=180, address_little_endian=True)
print("before", d.time_to_refresh, d.busy)
bmp = displayio.Bitmap(128, 296, 3)
pal = displayio.Palette(3)
pal[0] = 0xFFFFFF
pal[1] = 0x000000
pal[2] = 0xFF0000
bmp.fill(0)
for x in range(10, 50):
    for y in range(20, 60):
        bmp[x, y] = 1
for x in range(60, 100):
    for y in range(100, 200):
        bmp[x, y] = 2
g = displayio.Group()
g.append(displayio.TileGrid(bmp, pixel_shader=pal))
d.root_group = g
d.refresh()
print("busy", d.busy, 179.0 < d.time_to_refresh <= 180.1)
try:
    d.refresh()
except RuntimeError as e:
    print("refused:", e)
d.update_refresh_mode(start, 0)
try:
    d.refresh()
except RuntimeError as e:
    print("refused:", e)
while d.busy:
    pass
print("ready", d.time_to_refresh)
for x in range(20, 28):
    for y in range(250, 260):
        bmp[x, y] = 2
bmp[5, 290] = 1
d.refresh()
# Released while the panel updates: the stop sequence waits for BUSY (the
# model logs a command sent while it is busy).
displayio.release_displays()
print("done")
'''
EPD_TRICOLOR_OUT = ("before 0.0 False\nbusy True True\nrefused: Refresh too soon\nrefused: Display is busy\n"
                    "ready 0.0\ndone\n")


def epd_tricolor(x, y):
    if 10 <= x < 50 and 20 <= y < 60:
        return "black"
    if 60 <= x < 100 and 100 <= y < 200:
        return "red"
    if 20 <= x < 28 and 250 <= y < 260:
        return "red"
    if (x, y) == (5, 290):
        return "black"
    return "white"


# No BUSY line (the refresh time says when the update is over), rotation 90,
# one plane, inverted black bits undone by the controller's RAM option.
EPD_ROTATED = EPD_SETUP.replace("RAM_OPTION", "0x08") + r'''
d = epaperdisplay.EPaperDisplay(bus, start, stop, width=128, height=296, ram_width=128, ram_height=296,
    set_column_window_command=0x44, set_row_window_command=0x45, set_current_column_command=0x4E,
    set_current_row_command=0x4F, write_black_ram_command=0x24, black_bits_inverted=True,
    refresh_display_command=0x20, refresh_time=0.3, rotation=90, seconds_per_frame=0,
    address_little_endian=True)
print(d.width, d.height)
bmp = displayio.Bitmap(296, 128, 2)
pal = displayio.Palette(2)
pal[0] = 0xFFFFFF
pal[1] = 0x000000
for x in range(0, 40):
    for y in range(0, 20):
        bmp[x, y] = 1
for x in range(250, 296):
    for y in range(100, 128):
        bmp[x, y] = 1
g = displayio.Group()
g.append(displayio.TileGrid(bmp, pixel_shader=pal))
d.root_group = g
d.refresh()
while d.busy:
    pass
print("done")
'''
EPD_ROTATED_OUT = "296 128\ndone\n"


def epd_rotated(px, py):
    # Rotation 90: user (ux, uy) lands on panel (127 - uy, ux).
    ux, uy = py, 127 - px
    if (0 <= ux < 40 and 0 <= uy < 20) or (250 <= ux < 296 and 100 <= uy < 128):
        return "black"
    return "white"


SHARP = r'''
import board, displayio, framebufferio, sharpdisplay
displayio.release_displays()
fb = sharpdisplay.SharpMemoryFramebuffer(board.SPI(), board.GP22, 144, 168)
d = framebufferio.FramebufferDisplay(fb, rotation=180, auto_refresh=False)
bmp = displayio.Bitmap(144, 168, 2)
pal = displayio.Palette(2)
pal[0] = 0xFFFFFF
pal[1] = 0x000000
for x in range(20, 70):
    for y in range(30, 40):
        bmp[x, y] = 1
g = displayio.Group()
g.append(displayio.TileGrid(bmp, pixel_shader=pal))
d.root_group = g
print(d.refresh())
bmp[100, 150] = 1
bmp[101, 150] = 1
print(d.refresh(), d.refresh())
'''
SHARP_OUT = "True\nTrue True\n"


def sharp(px, py):
    ux, uy = 143 - px, 167 - py  # rotation 180
    if 20 <= ux < 70 and 30 <= uy < 40:
        return "black"
    if uy == 150 and ux in (100, 101):
        return "black"
    return "white"


JDI = r'''
import board, displayio, framebufferio, sharpdisplay
displayio.release_displays()
fb = sharpdisplay.SharpMemoryFramebuffer(board.SPI(), board.GP22, 176, 176, jdi_display=True)
d = framebufferio.FramebufferDisplay(fb, auto_refresh=False)
bmp = displayio.Bitmap(176, 176, 5)
pal = displayio.Palette(5)
for i, c in enumerate((0xFFFFFF, 0xFF0000, 0x00FF00, 0x0000FF, 0x000000)):
    pal[i] = c
for y in range(176):
    for x in range(176):
        bmp[x, y] = min(4, x // 40)
g = displayio.Group()
g.append(displayio.TileGrid(bmp, pixel_shader=pal))
d.root_group = g
print(d.refresh())
'''
JDI_OUT = "True\n"


def jdi(px, py):
    return ("white", "red", "green", "blue", "black")[min(4, px // 40)]


def colour(rgb):
    names = {(255, 255, 255): "white", (0, 0, 0): "black", (255, 0, 0): "red", (0, 255, 0): "green",
             (0, 0, 255): "blue"}
    return names.get(tuple(rgb[:3]), "other %r" % (rgb,))


CASES = [
    ("e-paper tri-colour with busy line", "{type: display, model: epd128x296, cs: GP17, dc: GP20, busy: GP21, "
     "refresh_ms: 300}", EPD_TRICOLOR, EPD_TRICOLOR_OUT, (128, 296), epd_tricolor),
    ("e-paper rotated without busy line", "{type: display, model: epd128x296, cs: GP17, dc: GP20, refresh_ms: 100}",
     EPD_ROTATED, EPD_ROTATED_OUT, (128, 296), epd_rotated),
    ("sharp memory LCD rotated 180", "{type: display, model: sharp144x168, cs: GP22}", SHARP, SHARP_OUT, (144, 168),
     sharp),
    ("JDI colour memory LCD", "{type: display, model: jdi176x176, cs: GP22}", JDI, JDI_OUT, (176, 176), jdi),
]


def run_case(kestrel, tmp, name, part, program, out, size, expected):
    r, png = run_scene(kestrel, tmp, part, program)
    err = r.stderr.decode(errors="replace")
    if r.returncode != 0 or r.stdout.decode() != out:
        return "program: rc %d, out %r, err %s" % (r.returncode, r.stdout, err)
    complaints = panel_complaints(err)
    if complaints:
        return "the panel logged %d complaints, first %r" % (len(complaints), complaints[:3])
    w, h, rows = read_png(png)
    if (w, h) != size:
        return "panel size %dx%d" % (w, h)
    bad = differing_pixels(rows, colour, expected)
    if bad:
        return "%d pixels differ, first %r" % (len(bad), bad[:5])
    return None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--kestrel", required=True)
    args = ap.parse_args()
    failed = 0
    with tempfile.TemporaryDirectory() as tmp:
        for case in CASES:
            why = run_case(args.kestrel, tmp, *case)
            if why:
                print("FAILED: %s: %s" % (case[0], why))
                failed += 1
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
