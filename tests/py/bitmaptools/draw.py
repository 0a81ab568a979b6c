# Region fill, lines, polygons, circles, flood fill and colour replacement on
# small bitmaps, including clipping and far-away coordinates, and the argument
# errors.
import array

import bitmaptools
import displayio


def show(b):
    for y in range(b.height):
        print("".join("%x" % b[x, y] for x in range(b.width)))
    print()


def err(f):
    try:
        f()
        print("no error")
    except Exception as e:
        print(type(e).__name__)


b = displayio.Bitmap(12, 8, 16)
bitmaptools.fill_region(b, 2, 1, 7, 4, 5)
bitmaptools.fill_region(b, 10, 6, 12, 8, 15)
bitmaptools.fill_region(b, 3, 3, 3, 6, 9)  # empty
show(b)
for args in [(b, -1, 0, 2, 2, 1), (b, 0, 0, 13, 2, 1), (b, 5, 0, 4, 2, 1), (b, 0, 9, 2, 9, 1), (b, 0, 0, 2, 2, 16),
             (b, 0, 0, 2, 2, -1), ("b", 0, 0, 2, 2, 1)]:
    err(lambda: bitmaptools.fill_region(*args))
err(lambda: bitmaptools.fill_region(b, 0, 0, 2, 2))

# Lines: a point, horizontal, vertical, shallow, steep, in all directions,
# and lines with far endpoints that cross the bitmap.
lines = [
    (5, 5, 5, 5),
    (0, 0, 15, 0),
    (1, 9, 1, -3),
    (0, 2, 15, 6),
    (15, 3, 0, 7),
    (3, 0, 6, 15),
    (10, 15, 8, 0),
    (-1000000, -999990, 1000000, 1000010),
    (1000000000, 7, -1000000000, 7),
    (-1073741824, -1073741823, 1073741823, 1073741822),
    (-1073741824, 1073741830, 1073741823, -1073741817),
    (5, -1073741824, 9, 1073741823),
    (11, -100000, 11, 100000),
    (-40, 3, 100, 60),
    (-249996, -116662, 250013, 116675),
    (41026, 300018, -41009, -300005),
    (14, 14, 40, 40),
    (-5, -5, -1, -1),
]
for i, (x1, y1, x2, y2) in enumerate(lines):
    b = displayio.Bitmap(16, 12, 4)
    bitmaptools.draw_line(b, x1, y1, x2, y2, 1 + i % 3)
    print("line", x1, y1, x2, y2)
    show(b)
err(lambda: bitmaptools.draw_line(b, 0, 0, 1, 1, 4))
err(lambda: bitmaptools.draw_line(b, 0, 0, 1, 1.5, 1))

# Polygons from arrays of several element types; open and closed.
b = displayio.Bitmap(16, 12, 4)
bitmaptools.draw_polygon(b, array.array("h", [1, 14, 8]), array.array("h", [1, 3, 11]), 2)
show(b)
b = displayio.Bitmap(16, 12, 4)
bitmaptools.draw_polygon(b, bytes([0, 6, 12, 15]), bytes([10, 0, 10, 2]), 3, close=False)
show(b)
b = displayio.Bitmap(16, 12, 4)
bitmaptools.draw_polygon(b, array.array("i", [-30, 20, 20]), array.array("i", [-30, 5, 40]), 1)
bitmaptools.draw_polygon(b, array.array("b", [3]), array.array("b", [4]), 2)
show(b)
err(lambda: bitmaptools.draw_polygon(b, array.array("h", [1, 2]), array.array("b", [1, 2]), 1))
err(lambda: bitmaptools.draw_polygon(b, array.array("h", [1, 2]), array.array("h", [1, 2, 3]), 1))
err(lambda: bitmaptools.draw_polygon(b, [1, 2], [1, 2], 1))

# Circles: radius 0, clipped at the edges, centre on the far edge, huge radius.
for x, y, r in [(7, 6, 0), (7, 6, 4), (0, 0, 5), (16, 12, 6), (3, 9, 7), (8, 6, 100000000)]:
    b = displayio.Bitmap(16, 12, 2)
    bitmaptools.draw_circle(b, x, y, r, 1)
    print("circle", x, y, r)
    show(b)
for args in [(b, 17, 0, 1, 1), (b, 0, -1, 1, 1), (b, 0, 0, -1, 1), (b, 0, 0, 1, 2)]:
    err(lambda: bitmaptools.draw_circle(*args))

# Flood fill: a walled region with a gap, a seed already of the fill colour,
# an explicit replaced colour that differs from the seed, and a spiral.
def walls():
    b = displayio.Bitmap(14, 10, 16)
    bitmaptools.draw_polygon(b, array.array("h", [1, 10, 10, 1]), array.array("h", [1, 1, 8, 8]), 3)
    b[10, 4] = 0  # a gap in the right wall
    bitmaptools.draw_line(b, 5, 1, 5, 6, 3)
    b[12, 9] = 2
    return b

b = walls()
bitmaptools.boundary_fill(b, 3, 3, 7)
show(b)
b = walls()
bitmaptools.boundary_fill(b, 3, 3, 0)  # the seed already has the fill colour
bitmaptools.boundary_fill(b, 5, 3, 9, 0)  # the seed is not of the replaced colour
show(b)
b = walls()
bitmaptools.boundary_fill(b, 5, 3, 9, replaced_color_value=2147483647)  # replaces the wall colour
bitmaptools.boundary_fill(b, 12, 9, 1, 2)
show(b)
b = displayio.Bitmap(13, 13, 2)
xs = array.array("h", [0, 12, 12, 2, 2, 10, 10, 4, 4, 8, 8, 6])
ys = array.array("h", [0, 0, 12, 12, 2, 2, 10, 10, 4, 4, 8, 8])
bitmaptools.draw_polygon(b, xs, ys, 1, close=False)
bitmaptools.boundary_fill(b, 1, 12, 1)
show(b)
for args in [(b, 13, 0, 1), (b, 0, -1, 1), (b, 0, 0, 2), (b, 0, 0, 1, 5), (b, 0, 0, 1, -1), (b, 0, 0, 1, "0")]:
    err(lambda: bitmaptools.boundary_fill(*args))

b = walls()
bitmaptools.replace_color(b, 3, 11)
bitmaptools.replace_color(b, 0, 0)
show(b)
err(lambda: bitmaptools.replace_color(b, 16, 1))
err(lambda: bitmaptools.replace_color(b, 1, -1))
err(lambda: bitmaptools.replace_color(5, 1, 1))

# Deinitialised and read-only targets.
d = displayio.Bitmap(4, 4, 2)
d.deinit()
err(lambda: bitmaptools.draw_line(d, 0, 0, 3, 3, 1))
err(lambda: bitmaptools.fill_region(d, 0, 0, 1, 1, 1))
