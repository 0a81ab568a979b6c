"""Bitmap, Palette, Group and TileGrid. Every layer answers three questions
of a refresh: which rectangles it needs redrawn (with the firmware's rules,
so both interpreters redraw the same ones), how to paint a rectangle, and
that the refresh is done."""
from array import array

from pydisplay import _area


def release_displays():
    pass


def _bits_for(value_count):
    bits = 1
    while (value_count - 1) >> bits:
        bits = bits * 2 if bits < 8 else bits + 8
    return bits


class Bitmap:
    """Values are kept one per element (a bytearray or an array of 16-bit
    values per row); `_memory()` packs them as the firmware stores them."""

    def __init__(self, width, height, value_count):
        self.width = width
        self.height = height
        self.bits_per_value = _bits_for(value_count)
        if self.bits_per_value <= 8:
            self._rows = [bytearray(width) for _ in range(height)]
        else:
            self._rows = [array("H", bytes(2 * width)) for _ in range(height)]
        self._dirty = (0, 0, width, height)

    def __getitem__(self, xy):
        x, y = xy
        return self._rows[y][x]

    def __setitem__(self, xy, value):
        x, y = xy
        self._rows[y][x] = value
        self._mark_dirty((x, y, x + 1, y + 1))

    def fill(self, value):
        if self.bits_per_value <= 8:
            line = bytes([value]) * self.width
        else:
            line = array("H", [value]) * self.width
        for row in self._rows:
            row[:] = line
        self._mark_dirty((0, 0, self.width, self.height))

    def _mark_dirty(self, area):
        x1, y1, x2, y2 = area
        area = (min(x1, x2), min(y1, y2), max(x1, x2), max(y1, y2))
        u = _area.union(area, self._dirty)
        self._dirty = _area.overlap(u, (0, 0, self.width, self.height)) or _area.EMPTY

    def _memory(self):
        """The pixel store in the firmware's layout: rows padded to whole
        32-bit words, values below 8 bits packed leftmost pixel first into
        the high bits of each byte, 16-bit values little-endian."""
        bits = self.bits_per_value
        stride = (self.width * bits + 31) // 32 * 4
        out = bytearray()
        for row in self._rows:
            if bits == 16:
                packed = row.tobytes()
            elif bits == 8:
                packed = bytes(row)
            else:
                per = 8 // bits
                cols = [row[i::per] for i in range(per)]
                packed = bytearray(len(cols[0]))
                for i, col in enumerate(cols):
                    shift = (per - 1 - i) * bits
                    for n, v in enumerate(col):
                        packed[n] |= v << shift
            out += packed
            out += bytes(stride - len(packed))
        return bytes(out)


def _rgb565_bytes(c):
    v = ((c >> 19) & 0x1F) << 11 | ((c >> 10) & 0x3F) << 5 | ((c >> 3) & 0x1F)
    return v.to_bytes(2, "little")


class Palette:
    def __init__(self, color_count, *, dither=False):
        self._colors = [0] * color_count
        self._needs_refresh = False
        self._pixels = {}

    def __len__(self):
        return len(self._colors)

    def __getitem__(self, i):
        return self._colors[i]

    def __setitem__(self, i, color):
        if self._colors[i] != color:
            self._colors[i] = color
            self._pixels.clear()
            self._needs_refresh = True

    def _pixel_bytes(self, repeat):
        """The converted colour of every entry, each repeated `repeat` times
        (one source pixel of a scaled grid)."""
        lut = self._pixels.get(repeat)
        if lut is None:
            lut = self._pixels[repeat] = [_rgb565_bytes(c) * repeat for c in self._colors]
        return lut


class Group:
    def __init__(self, *, scale=1, x=0, y=0):
        self.scale = scale
        self.x = x
        self.y = y
        self._members = []
        self._transform = (x, y, scale)  # content origin on the display, scale

    def append(self, layer):
        self._members.append(layer)
        layer._attach(self._transform)

    def __len__(self):
        return len(self._members)

    def __getitem__(self, i):
        return self._members[i]

    def _attach(self, parent):
        px, py, ps = parent
        self._transform = (px + self.x * ps, py + self.y * ps, ps * self.scale)
        for m in self._members:
            m._attach(self._transform)

    def _refresh_areas(self, areas):
        for m in reversed(self._members):
            m._refresh_areas(areas)

    def _paint(self, area, rows):
        # Bottom layer first: each opaque pixel covers what lies below.
        for m in self._members:
            m._paint(area, rows)

    def _finish_refresh(self):
        for m in reversed(self._members):
            m._finish_refresh()


class TileGrid:
    def __init__(self, bitmap, *, pixel_shader, width=1, height=1, tile_width=0, tile_height=0, default_tile=0,
                 x=0, y=0):
        self.bitmap = bitmap
        self.pixel_shader = pixel_shader
        self.width = width
        self.height = height
        self.tile_width = tile_width or bitmap.width
        self.tile_height = tile_height or bitmap.height
        if bitmap.width % self.tile_width or bitmap.height % self.tile_height:
            raise ValueError("Tile size must exactly divide the bitmap size")
        self._bitmap_width_in_tiles = bitmap.width // self.tile_width
        self._tiles_in_bitmap = self._bitmap_width_in_tiles * (bitmap.height // self.tile_height)
        self._tiles = [default_tile] * (width * height)
        self._x = x
        self._y = y
        self._pixel_width = width * self.tile_width
        self._pixel_height = height * self.tile_height
        self._transform = (0, 0, 1)
        self._previous = (-1, -1, -1, -1)  # empty: never drawn
        self._dirty = _area.EMPTY
        self._partial = self._full = self._moved = False
        self._place()

    def __setitem__(self, xy, tile):
        x, y = xy
        self._tiles[y * self.width + x] = tile
        cell = (x * self.tile_width, y * self.tile_height, (x + 1) * self.tile_width, (y + 1) * self.tile_height)
        self._dirty = _area.union(self._dirty, cell) if self._partial else cell
        self._partial = True

    def _place(self):
        tx, ty, s = self._transform
        self._current = (tx + self._x * s, ty + self._y * s, tx + (self._x + self._pixel_width) * s,
                         ty + (self._y + self._pixel_height) * s)

    def _attach(self, transform):
        self._transform = transform
        self._moved = True
        self._place()

    def _refresh_areas(self, areas):
        first_draw = _area.empty(self._previous)
        if self._moved and not first_draw:
            u = _area.union(self._previous, self._current)
            if _area.size(u) > 2 * self._pixel_width * self._pixel_height:
                areas += (self._current, self._previous)
            else:
                areas.append(u)
            return
        bitmap_dirty = self.bitmap._dirty
        if not _area.empty(bitmap_dirty):
            if self._tiles_in_bitmap == 1:
                self._dirty = _area.union(self._dirty, bitmap_dirty) if self._partial else bitmap_dirty
                self._partial = True
            else:
                self._full = True
        if self.pixel_shader._needs_refresh:
            self._full = True
        if self._full or first_draw:
            areas.append(self._current)
        elif self._partial:
            # Grid-local pixels of the first cell to display coordinates.
            tx, ty, s = self._transform
            x1, y1, x2, y2 = self._dirty
            areas.append((tx + (self._x + x1) * s, ty + (self._y + y1) * s, tx + (self._x + x2) * s,
                          ty + (self._y + y2) * s))

    def _paint(self, area, rows):
        ov = _area.overlap(area, self._current)
        if ov is None:
            return
        cx, cy, s = self._current[0], self._current[1], self._transform[2]
        lut = self.pixel_shader._pixel_bytes(s)
        tw, th, wt = self.tile_width, self.tile_height, self.width
        bwt = self._bitmap_width_in_tiles
        brows = self.bitmap._rows
        x1, y1, x2, y2 = ov
        # Source pixels [lx0, lx1) cover the display columns [x1, x2); the
        # first and last may be cut by the area's edges.
        lx0 = (x1 - cx) // s
        lx1 = (x2 - 1 - cx) // s + 1
        trim = (x1 - cx - lx0 * s) * 2
        nbytes = (x2 - x1) * 2
        at = (x1 - area[0]) * 2
        for sy in range(y1, y2):
            ly = (sy - cy) // s
            trow, iy = divmod(ly, th)
            parts = []
            for tc in range(lx0 // tw, (lx1 - 1) // tw + 1):
                tile = self._tiles[trow * wt + tc]
                bx = (tile % bwt) * tw
                src = brows[(tile // bwt) * th + iy]
                a = max(lx0 - tc * tw, 0)
                b = min(lx1 - tc * tw, tw)
                parts.append(b"".join(map(lut.__getitem__, src[bx + a:bx + b])))
            line = b"".join(parts)
            rows[sy - area[1]][at:at + nbytes] = line[trim:trim + nbytes]

    def _finish_refresh(self):
        if _area.empty(self._previous) or self._moved:
            self._previous = self._current
        self._partial = self._full = self._moved = False
        self.pixel_shader._needs_refresh = False
        self.bitmap._dirty = _area.EMPTY
