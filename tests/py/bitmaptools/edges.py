# Empty and one-pixel bitmaps through every tool: nothing to draw is not an
# error, and coordinates are still checked.
import array

import bitmaptools
import displayio

CS = displayio.Colorspace


def err(f):
    try:
        f()
        print("ok")
    except Exception as e:
        print(type(e).__name__)


for w, h in [(0, 0), (0, 3), (3, 0), (1, 1)]:
    print("size", w, h)
    b = displayio.Bitmap(w, h, 4)
    one = displayio.Bitmap(1, 1, 4)
    err(lambda: bitmaptools.fill_region(b, 0, 0, w, h, 3))
    err(lambda: bitmaptools.draw_line(b, -3, -3, 5, 5, 3))
    err(lambda: bitmaptools.draw_line(b, 0, -3, 0, 5, 3))
    err(lambda: bitmaptools.draw_polygon(b, array.array("h", [0, 2, 0]), array.array("h", [0, 0, 2]), 3))
    err(lambda: bitmaptools.draw_polygon(b, array.array("h"), array.array("h"), 3))
    err(lambda: bitmaptools.draw_circle(b, w, h, 2, 3))
    err(lambda: bitmaptools.boundary_fill(b, 0, 0, 3))
    err(lambda: bitmaptools.replace_color(b, 0, 2))
    err(lambda: bitmaptools.blit(b, one, 0, 0))
    err(lambda: bitmaptools.blit(one, b, 0, 0))
    err(lambda: bitmaptools.arrayblit(b, bytes(0)))
    err(lambda: bitmaptools.rotozoom(b, one))
    err(lambda: bitmaptools.rotozoom(one, b, angle=1.0))
    with open("rows.bin", "rb") as f:
        err(lambda: bitmaptools.readinto(b, f, 2))
    g = displayio.Bitmap(w, h, 256)
    err(lambda: bitmaptools.alphablend(g, g, g, CS.L8))
    err(lambda: bitmaptools.dither(displayio.Bitmap(w, h, 2), g, CS.L8))
    print([b[i] for i in range(w * h)])
