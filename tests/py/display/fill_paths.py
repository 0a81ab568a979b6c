# A tile grid drawn through a palette and the same grid drawn through an
# identity tile palette mapper over that palette must give the same pixels:
# the mapper goes through the general per-pixel walk, the plain palette
# through the walk that looks tiles, rows and colours up once per run. The
# cases cover source depths, scales, flips, transposition, 16-bit tile
# indices, palettes of more than 256 colours, tiles beyond the bitmap, a
# transparent entry over a lower layer, display rotations and depths,
# colour converters (through their one-entry cache), and partial refreshes
# that start inside a scaled pixel. Last, a bitmap deinitialised while shown.
import displayio
import framebufferio
import tilepalettemapper


class Framebuffer:
    # Below 8 bits the pixels of a byte are row neighbours, as the rows of the
    # frame memory are.
    pixels_in_byte_share_row = True

    def __init__(self, width, height, depth):
        self.width = width
        self.height = height
        self.color_depth = depth
        self.buffer = bytearray(width * height * depth // 8)

    def swapbuffers(self, dirty_rows):
        pass


class Numbers:
    def __init__(self, seed):
        self.seed = seed

    def next(self):
        self.seed = (self.seed * 1103515245 + 12345) & 0x7FFFFFFF
        return self.seed >> 8


def run(case, through_mapper):
    (bw, bh, values, tw, th, gw, gh, scale, flip_x, flip_y, transpose, rotation, depth, transparent,
     default_tile, converter) = case
    displayio.release_displays()
    fb = Framebuffer(48, 40, depth)
    display = framebufferio.FramebufferDisplay(fb, rotation=rotation, auto_refresh=False)
    rnd = Numbers(bw * 7 + values)
    colours = min(values, 300)
    if converter:
        palette = displayio.ColorConverter(input_colorspace=displayio.Colorspace.RGB565)
        if transparent:
            palette.make_transparent(1)
    else:
        palette = displayio.Palette(colours)
        for i in range(colours):
            palette[i] = rnd.next() & 0xFFFFFF
        if transparent:
            palette.make_transparent(1)
    bitmap = displayio.Bitmap(bw, bh, values)
    for y in range(bh):
        for x in range(bw):
            bitmap[x, y] = rnd.next() % colours
    shader = palette
    if through_mapper:
        shader = tilepalettemapper.TilePaletteMapper(palette, colours)
    grid = displayio.TileGrid(bitmap, pixel_shader=shader, width=gw, height=gh, tile_width=tw, tile_height=th,
                              default_tile=default_tile, x=3, y=1)
    tiles = (bw // grid.tile_width) * (bh // grid.tile_height)
    for i in range(gw * gh):
        if i % 3:
            grid[i] = (i * 5) % tiles
    if through_mapper and converter:
        for i in range(gw * gh):
            shader[i] = list(range(colours))
    grid.flip_x = flip_x
    grid.flip_y = flip_y
    grid.transpose_xy = transpose
    back = displayio.Palette(2)
    back[0] = 0x123456
    back[1] = 0x654321
    below = displayio.Bitmap(8, 8, 2)
    for i in range(0, 64, 3):
        below[i] = 1
    root = displayio.Group(scale=scale)
    root.append(displayio.TileGrid(below, pixel_shader=back, width=6, height=5))
    root.append(grid)
    display.root_group = root
    frames = []
    display.refresh()
    frames.append(bytes(fb.buffer))
    # Single pixels: with a one-tile bitmap only their own cell is redrawn,
    # a rectangle that may start inside a scaled pixel.
    for k in range(4):
        bitmap[(k * 5 + 1) % bw, (k * 3 + 2) % bh] = rnd.next() % colours
        display.refresh()
        frames.append(bytes(fb.buffer))
    # A changed colour (a grid behind a mapper is not redrawn for it, so the
    # whole scene is shown afresh).
    if not converter:
        palette[0] = 0xABCDEF
    display.root_group = None
    display.root_group = root
    display.refresh()
    frames.append(bytes(fb.buffer))
    displayio.release_displays()
    return frames


cases = [
    # bw, bh, values, tw, th, gw, gh, scale, fx, fy, tr, rot, depth, transp, default_tile, converter
    (12, 10, 4, 0, 0, 1, 1, 1, False, False, False, 0, 16, False, 0, False),
    (12, 10, 4, 0, 0, 1, 1, 3, False, False, False, 0, 16, False, 0, False),
    (16, 8, 2, 4, 4, 5, 3, 2, True, False, False, 0, 16, False, 0, False),
    (16, 8, 16, 4, 4, 5, 3, 2, False, True, True, 90, 16, False, 1, False),
    (16, 16, 256, 4, 4, 4, 4, 1, True, True, False, 180, 16, True, 0, False),
    (64, 64, 300, 4, 4, 6, 5, 1, False, False, True, 270, 16, False, 3, False),
    (9, 6, 3, 3, 3, 7, 5, 2, False, False, False, 0, 32, False, 9, False),
    (10, 10, 4, 5, 5, 4, 3, 3, True, False, True, 0, 8, True, 0, False),
    (10, 10, 4, 5, 5, 4, 3, 1, False, True, False, 0, 4, False, 2, False),
    (10, 10, 2, 5, 5, 4, 3, 2, False, False, False, 90, 1, False, 0, False),
    (8, 8, 65536, 4, 4, 5, 4, 2, False, False, False, 0, 16, False, 1, False),
    (16, 8, 256, 4, 4, 5, 3, 2, False, False, False, 0, 16, False, 0, True),
    (16, 8, 256, 8, 4, 3, 4, 1, True, False, True, 180, 16, True, 1, True),
]
for n, case in enumerate(cases):
    plain = run(case, False)
    mapped = run(case, True)
    differ = [i for i, (a, b) in enumerate(zip(plain, mapped)) if a != b]
    drawn = len({f for f in plain})
    print(n, "same" if not differ else "differ in frames %s" % differ, drawn > 1)

# A bitmap deinitialised while a shown grid uses it draws nothing: the layer
# below shows through.
displayio.release_displays()
fb = Framebuffer(8, 4, 16)
display = framebufferio.FramebufferDisplay(fb, auto_refresh=False)
palette = displayio.Palette(2)
palette[0] = 0xFFFFFF
palette[1] = 0x0000FF
below = displayio.Bitmap(8, 4, 2)
below.fill(1)
top = displayio.Bitmap(8, 4, 2)
root = displayio.Group()
root.append(displayio.TileGrid(below, pixel_shader=palette))
root.append(displayio.TileGrid(top, pixel_shader=palette))
display.root_group = root
display.refresh()
print(sorted(set(bytes(fb.buffer))))
top.deinit()
display.root_group = None
display.root_group = root
display.refresh()
print(sorted(set(bytes(fb.buffer))))
displayio.release_displays()
