# FramebufferDisplay over page memory: pixels of depths below 8 packed down
# the columns (one byte holds 8 / depth vertically neighbouring pixels, the
# top one in the low bits), one page of rows after another, row_stride bytes
# apart, as SSD1306-style controllers lay out their memory. The frame bytes
# are checked against a packing computed here from the scene; bytes outside
# the pixels (before the first page, stride padding) must stay untouched.
import displayio, framebufferio

FILL = 0xA5


class PageFB:
    pixels_in_byte_share_row = False

    def __init__(self, width, height, depth, row_stride=0, offset=0, short=0, bytes_per_cell=None):
        self.width = width
        self.height = height
        self.color_depth = depth
        self.row_stride = row_stride
        self.first_pixel_offset = offset
        if bytes_per_cell is not None:
            self.bytes_per_cell = bytes_per_cell
        self.buffer = bytearray([FILL]) * (offset + stride(self) * (pages(self) - 1) + width - short)
        self.masks = []

    def swapbuffers(self, mask):
        self.masks.append(bytes(mask))


def per_byte(fb):
    return 8 // fb.color_depth


def pages(fb):
    return (fb.height + per_byte(fb) - 1) // per_byte(fb)


def stride(fb):
    return fb.row_stride or fb.width


def pack(fb, levels, page, x):
    b = 0
    for i in range(per_byte(fb)):
        y = page * per_byte(fb) + i
        if y < fb.height:
            shift = per_byte(fb) - 1 - i if fb.reverse_pixels_in_byte else i
            b |= levels[y][x] << (shift * fb.color_depth)
    return b


def reference(fb, levels, only=None):
    """The frame memory after a refresh that wrote the bytes (page, x) of
    `only` (all pixel bytes when None) into memory that held FILL."""
    out = bytearray([FILL]) * len(fb.buffer)
    for page in range(pages(fb)):
        for x in range(fb.width):
            if only is None or (page, x) in only:
                out[fb.first_pixel_offset + page * stride(fb) + x] = pack(fb, levels, page, x)
    return out


def mask_of(fb, rows):
    m = bytearray((fb.height + 7) // 8)
    for y in rows:
        m[y // 8] |= 1 << (y % 8)
    return bytes(m)


def compare(what, fb, want):
    if fb.buffer == want:
        return what + " ok"
    bad = [i for i in range(len(want)) if fb.buffer[i] != want[i]]
    return "%s differs at %d bytes, first %d: %02x want %02x" % (what, len(bad), bad[0], fb.buffer[bad[0]], want[bad[0]])


def to_panel(rotation, width, x, y):
    """The panel pixel showing user pixel (x, y); width is the panel's."""
    return (width - 1 - y, x) if rotation == 90 else (x, y)


def run(width, height, depth, row_stride=0, offset=0, bytes_per_cell=1, reverse=False, rotation=0, change=(0, 0)):
    nlevels = 1 << depth
    fb = PageFB(width, height, depth, row_stride, offset, bytes_per_cell=bytes_per_cell)
    fb.reverse_pixels_in_byte = reverse
    d = framebufferio.FramebufferDisplay(fb, auto_refresh=False, rotation=rotation)
    uw, uh = d.width, d.height
    bmp = displayio.Bitmap(uw, uh, nlevels)
    pal = displayio.Palette(nlevels)
    for i in range(nlevels):
        pal[i] = (255 // (nlevels - 1)) * i * 0x010101
    levels = [[0] * width for y in range(height)]
    for y in range(uh):
        for x in range(uw):
            v = (x * 7 + y * 13 + (x * y) // 5) % nlevels
            bmp[x, y] = v
            px, py = to_panel(rotation, width, x, y)
            levels[py][px] = v
    g = displayio.Group()
    g.append(displayio.TileGrid(bmp, pixel_shader=pal))
    d.root_group = g
    d.refresh()
    out = ["%dx%d depth %d:" % (width, height, depth), compare("full", fb, reference(fb, levels))]
    out.append("mask ok" if fb.masks == [mask_of(fb, range(height))] else "mask %r" % fb.masks)
    # One changed pixel: the pages of its cell are copied at its column only,
    # and every row of those pages that the panel has is reported.
    x, y = to_panel(rotation, width, *change)
    levels[y][x] = (levels[y][x] + 1) % nlevels
    bmp[change] = levels[y][x]
    fb.buffer[:] = bytearray([FILL]) * len(fb.buffer)
    fb.masks.clear()
    d.refresh()
    cell = per_byte(fb) * getattr(fb, "bytes_per_cell", 2)
    first = y - y % cell
    copied = [p for p in range(first // per_byte(fb), (first + cell) // per_byte(fb)) if p < pages(fb)]
    out.append(compare("pixel", fb, reference(fb, levels, [(p, x) for p in copied])))
    rows = [r for r in range(first, first + cell) if r < height]
    out.append("mask ok" if fb.masks == [mask_of(fb, rows)] else "mask %r" % fb.masks)
    print(" ".join(out))
    displayio.release_displays()


run(128, 64, 1, change=(5, 13))
# 4096 pixels a band over 120 columns is 34 rows: bands must end on whole pages.
run(120, 40, 1, change=(119, 39))
# Stride padding and bytes before the first page; the last page is half rows.
run(96, 30, 2, row_stride=100, offset=3, change=(50, 29))
run(50, 21, 4, row_stride=53, change=(0, 20))
# The top pixel in the high bits; a rotated scene (user rows run down the
# panel's columns).
run(40, 16, 2, reverse=True, change=(39, 15))
run(48, 24, 1, rotation=90, change=(17, 30))
# Wider than a band holds even one page of: bands are narrowed instead.
run(600, 16, 1, change=(599, 8))
# The protocol's default of 2 bytes a cell: areas grow to 16 rows, past the
# last row of the panel, and only the panel's rows are written and reported.
run(64, 24, 1, bytes_per_cell=None, change=(10, 20))

# The memory must hold offset + row_stride * (pages - 1) + width bytes.
for args in ((128, 64, 1, 0, 0), (96, 30, 2, 100, 3), (50, 21, 4, 0, 1)):
    try:
        framebufferio.FramebufferDisplay(PageFB(*args, short=1))
        print("accepted", args)
    except ValueError:
        print("short page memory refused", args)
    d = framebufferio.FramebufferDisplay(PageFB(*args))
    print("exact page memory accepted", d.width, d.height)
    displayio.release_displays()
