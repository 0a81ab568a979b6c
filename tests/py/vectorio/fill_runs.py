# Shapes are filled a row at a time from their runs; every pixel drawn must be
# one that contains() (the per-pixel test) accepts, and every pixel it accepts
# must be drawn. Cases: circles, rectangles and polygons (self-crossing,
# concave, a comb and a zigzag crossing a row more often than the runs of a
# row are gathered for, so filled pixel by pixel), partly off the panel,
# in a scaled group, on a display turned by 180 degrees (runs walked
# backwards), with a dithering palette and over a lower layer through a
# transparent entry.
import displayio
import framebufferio
import vectorio

W, H = 64, 48


class Framebuffer:
    width = W
    height = H

    def __init__(self):
        self.buffer = bytearray(W * H * 2)

    def swapbuffers(self, dirty_rows):
        pass


def polygon_points(kind):
    if kind == "star":
        return [(0, -20), (12, 16), (-19, -6), (19, -6), (-12, 16)]
    if kind == "concave":
        return [(-15, -15), (15, -15), (15, 15), (0, -2), (-15, 15)]
    if kind == "comb":
        # 20 teeth: 40 crossings on the rows through them.
        pts = [(-30, 10)]
        for i in range(20):
            pts += [(-30 + 3 * i, -10), (-29 + 3 * i, -10), (-28 + 3 * i, 10)]
        pts.append((30, 10))
        return pts
    if kind == "zigzag":
        # 40 teeth each crossing every row twice: 80 crossings.
        pts = []
        for i in range(40):
            pts += [(-30 + i * 3 // 2, -12), (-30 + i * 3 // 2, 12)]
        pts += [(32, 12), (32, -14), (-31, -14)]
        return pts
    return [(0, 0), (20, 0), (0, 14)]


def make(kind, shader, x, y):
    if kind == "circle":
        return vectorio.Circle(pixel_shader=shader, radius=13, x=x, y=y, color_index=1)
    if kind == "rect":
        return vectorio.Rectangle(pixel_shader=shader, width=23, height=9, x=x, y=y, color_index=1)
    return vectorio.Polygon(pixel_shader=shader, points=polygon_points(kind), x=x, y=y, color_index=1)


def check(kind, x, y, rotation=0, scale=1, dither=False, transparent=False):
    displayio.release_displays()
    fb = Framebuffer()
    display = framebufferio.FramebufferDisplay(fb, rotation=rotation, auto_refresh=False)
    palette = displayio.Palette(3, dither=dither)
    palette[0] = 0x000000
    palette[1] = 0xFFFFFF
    palette[2] = 0x00FF00
    if transparent:
        palette.make_transparent(1)
    root = displayio.Group(scale=scale)
    below = displayio.Bitmap(1, 1, 3)
    below[0, 0] = 2
    root.append(displayio.TileGrid(below, pixel_shader=palette, width=W, height=H))
    group = displayio.Group()
    shape = make(kind, palette, x, y)
    group.append(shape)
    root.append(group)
    display.root_group = root
    display.refresh()
    wrong = drawn = 0
    buf = fb.buffer
    for py in range(H):
        for px in range(W):
            i = (py * W + px) * 2
            v = buf[i] | buf[i + 1] << 8
            if v == 0xFFFF:
                drawn += 1
            inside = shape.contains(px, py) if rotation == 0 else None
            if inside is not None and inside != (v == 0xFFFF) and not transparent:
                wrong += 1
    displayio.release_displays()
    return wrong, drawn, fb


def panel_of(kind, x, y, rotation, scale=1):
    return bytes(check(kind, x, y, rotation, scale)[2].buffer)


for kind in ["circle", "rect", "triangle", "star", "concave", "comb", "zigzag"]:
    for x, y in [(30, 24), (3, 2), (60, 45), (-10, 30)]:
        wrong, drawn, _ = check(kind, x, y)
        print(kind, x, y, wrong, drawn)
# A scaled group moves the shape, the shape keeps its size.
print("scaled", check("star", 15, 12, scale=2)[:2])
print("dither", check("circle", 30, 24, dither=True)[:2])
# Through a transparent entry the lower layer (green) shows everywhere.
_, _, fb = check("circle", 30, 24, transparent=True)
print("transparent", sorted(set(bytes(fb.buffer))))
# Turned by 180 degrees the panel shows the unturned picture upside down.
for kind in ["circle", "star", "comb", "zigzag"]:
    base = panel_of(kind, 20, 20, 0)
    turned = panel_of(kind, 20, 20, 180)
    same = all(base[2 * i:2 * i + 2] == turned[2 * (W * H - 1 - i):2 * (W * H - 1 - i) + 2] for i in range(W * H))
    print(kind, "180", same)
