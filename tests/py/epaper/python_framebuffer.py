# FramebufferDisplay over framebuffers written in Python: the rows copied into
# the frame memory, their placement (first pixel offset, row stride), the
# dirty-row bitmask handed to swapbuffers, and the construction checks.
import displayio, framebufferio


class FB16:
    """8 x 6 pixels of RGB565, two bytes a pixel, low byte first."""
    width = 8
    height = 6

    def __init__(self):
        self.buffer = bytearray(8 * 6 * 2)
        self.masks = []
        self.deinited = False

    def swapbuffers(self, mask):
        self.masks.append(bytes(mask))

    def deinit(self):
        self.deinited = True


def row16(fb, y):
    b = fb.buffer
    return " ".join("%04x" % (b[(y * 8 + x) * 2] | b[(y * 8 + x) * 2 + 1] << 8) for x in range(8))


fb = FB16()
d = framebufferio.FramebufferDisplay(fb, auto_refresh=False)
print(d.width, d.height, d.framebuffer is fb)
bmp = displayio.Bitmap(8, 6, 4)
pal = displayio.Palette(4)
pal[0] = 0x000000
pal[1] = 0xFF0000
pal[2] = 0x00FF00
pal[3] = 0x0000FF
for x in range(8):
    bmp[x, 1] = 1
    bmp[x, 3] = 2
bmp[0, 5] = 3
g = displayio.Group()
g.append(displayio.TileGrid(bmp, pixel_shader=pal))
d.root_group = g
print(d.refresh())
for y in range(6):
    print(row16(fb, y))
print(fb.masks)
# One pixel: only its row is copied and marked.
bmp[6, 4] = 3
fb.masks.clear()
print(d.refresh())
print(row16(fb, 4))
print(fb.masks)
try:
    d.brightness
except RuntimeError:
    print("no brightness")
row = bytearray(16)
print(d.fill_row(3, row) is row, row16(type("R", (), {"buffer": row})(), 0))
try:
    d.fill_row(3, bytes(16))
except ValueError:
    print("fill_row wants a bytearray")
displayio.release_displays()
print("deinit called", fb.deinited)


class FB1:
    """20 x 5 one-bit pixels packed along rows, first pixel in the msb,
    with one byte before the first row and 4 bytes per row."""
    width = 20
    height = 5
    color_depth = 1
    pixels_in_byte_share_row = True
    reverse_pixels_in_byte = True
    first_pixel_offset = 1
    row_stride = 4

    def __init__(self, size):
        self.buffer = bytearray(size)
        self.masks = []

    def swapbuffers(self, mask):
        self.masks.append(bytes(mask))


# The memory must hold offset + stride * (height - 1) + width * depth / 8 bytes.
try:
    framebufferio.FramebufferDisplay(FB1(1 + 4 * 4 + 2 - 1))
except ValueError:
    print("short frame memory refused")
fb = FB1(1 + 4 * 4 + 2)
d = framebufferio.FramebufferDisplay(fb, auto_refresh=False)
bmp = displayio.Bitmap(20, 5, 2)
pal = displayio.Palette(2)
pal[0] = 0x000000
pal[1] = 0xFFFFFF
g = displayio.Group()
g.append(displayio.TileGrid(bmp, pixel_shader=pal))
d.root_group = g
d.refresh()
fb.buffer[:] = bytes(len(fb.buffer))
fb.masks.clear()
bmp[10, 2] = 1
d.refresh()
print(list(fb.buffer), fb.masks)
displayio.release_displays()

# A framebuffer whose swapbuffers raises: the refresh goes on (a refresh may
# run from the background, where an exception has nowhere to go).
class Broken(FB16):
    def swapbuffers(self, mask):
        raise OSError(5)


fb = Broken()
d = framebufferio.FramebufferDisplay(fb, auto_refresh=False)
d.root_group = g
print("broken swapbuffers", d.refresh())
displayio.release_displays()

for bad in (object(), 5, bytearray(10)):
    try:
        framebufferio.FramebufferDisplay(bad)
    except TypeError:
        print("TypeError", type(bad).__name__)
try:
    framebufferio.FramebufferDisplay(FB16(), rotation=45)
except ValueError:
    print("rotation refused")
# Failed constructions left the display slot free.
d = framebufferio.FramebufferDisplay(FB16(), rotation=90)
print(d.width, d.height)
displayio.release_displays()
