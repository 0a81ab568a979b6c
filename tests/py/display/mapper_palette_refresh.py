# Changing a colour of the palette behind a tile palette mapper redraws the
# grid, as changing a palette used directly does.
import displayio
import framebufferio
import tilepalettemapper


class Framebuffer:
    def __init__(self):
        self.width = 8
        self.height = 4
        self.buffer = bytearray(8 * 4 * 2)
        self.dirty = []

    def swapbuffers(self, dirty_rows):
        self.dirty.append(bytes(dirty_rows))


def pixel(fb, x, y):
    i = (y * fb.width + x) * 2
    return fb.buffer[i] | fb.buffer[i + 1] << 8


for through_mapper in (False, True):
    displayio.release_displays()
    fb = Framebuffer()
    display = framebufferio.FramebufferDisplay(fb, auto_refresh=False)
    palette = displayio.Palette(2)
    palette[0] = 0x000000
    palette[1] = 0xFF0000
    bitmap = displayio.Bitmap(8, 4, 2)
    bitmap.fill(1)
    shader = palette
    if through_mapper:
        shader = tilepalettemapper.TilePaletteMapper(palette, 2)
    grid = displayio.TileGrid(bitmap, pixel_shader=shader)
    if through_mapper:
        shader[0, 0] = [0, 1]
    group = displayio.Group()
    group.append(grid)
    display.root_group = group
    display.refresh()
    before = hex(pixel(fb, 3, 2))
    palette[1] = 0x0000FF
    display.refresh()
    after = hex(pixel(fb, 3, 2))
    print("mapper" if through_mapper else "palette", before, after, len(fb.dirty))
displayio.release_displays()
