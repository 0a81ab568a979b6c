# Refresh time of a 240x240 16-bit panel: whole-screen refreshes of a scene of
# palette tile grids, then refreshes of one small dirty area. Run it with
# `kestrel run`; the per-refresh times go to stderr. (Under CPython, which has
# no display stack, only the checked lines are printed.)
import sys
import time

FULL = 20
PARTIAL = 200

try:
    import board
    import busdisplay
    import displayio
    import fourwire
except ImportError:
    board = None

if board is not None:
    displayio.release_displays()
    bus = fourwire.FourWire(board.SPI(), command=board.GP16, chip_select=board.GP17)
    display = busdisplay.BusDisplay(bus, b"\x11\x00\x3a\x01\x55\x29\x00", width=240, height=240, auto_refresh=False)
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
    print("full refresh: %.2f ms" % ((t1 - t0) / FULL / 1e6), file=sys.stderr)
    print("small dirty-area refresh: %.3f ms" % ((t2 - t1) / PARTIAL / 1e6), file=sys.stderr)
    displayio.release_displays()

print("full refreshes:", FULL)
print("partial refreshes:", PARTIAL)
