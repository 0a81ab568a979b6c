# Refresh time of vector shapes on a 240x240 16-bit panel: whole-screen
# refreshes of a scene of circles, rectangles and polygons over a tile grid,
# then refreshes after moving one small circle. Run it with `kestrel run`; the
# per-refresh times go to stderr. (Under CPython, which has no display stack,
# only the checked lines are printed.)
import sys
import time

FULL = 10
MOVES = 200

try:
    import board
    import busdisplay
    import displayio
    import fourwire
    import vectorio
except ImportError:
    board = None

if board is not None:
    displayio.release_displays()
    bus = fourwire.FourWire(board.SPI(), command=board.GP16, chip_select=board.GP17)
    display = busdisplay.BusDisplay(bus, b"\x11\x00\x3a\x01\x55\x29\x00", width=240, height=240, auto_refresh=False)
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
    print("full refresh: %.2f ms" % ((t1 - t0) / FULL / 1e6), file=sys.stderr)
    print("moving-circle refresh: %.3f ms" % ((t2 - t1) / MOVES / 1e6), file=sys.stderr)
    displayio.release_displays()

print("full refreshes:", FULL)
print("moves:", MOVES)
