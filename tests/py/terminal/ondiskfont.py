# lvfontio.OnDiskFont: a font file on a FAT volume, its glyph cache drawn
# through a Terminal, and malformed files refused with ValueError.
import storage
import displayio
import terminalio
import lvfontio
import lvfont_make as lv


class RAMBlockDev:
    def __init__(self, blocks, size=512):
        self.size = size
        self.data = bytearray(blocks * size)

    def readblocks(self, n, buf):
        buf[:] = self.data[n * self.size : n * self.size + len(buf)]

    def writeblocks(self, n, buf):
        self.data[n * self.size : n * self.size + len(buf)] = buf

    def ioctl(self, op, arg):
        if op == 4:
            return len(self.data) // self.size
        if op == 5:
            return self.size


def error(f, *args):
    try:
        f(*args)
    except Exception as e:
        return type(e).__name__
    return "ok"


# The run directory is not a FAT volume.
print("not fat", error(lvfontio.OnDiskFont, "/ondiskfont.py"))
dev = RAMBlockDev(200)
storage.VfsFat.mkfs(dev)
storage.mount(storage.VfsFat(dev), "/")


def small(glyphs):
    # Every terminal fills its grid with spaces first: give the font one.
    glyphs[32] = (4, 0, 0, [[0]])
    return glyphs


def put(name, data):
    with open("/" + name, "wb") as f:
        f.write(data)
    return "/" + name


# A 1-bit font with 4 x 6 cells: 'A' a 2 x 3 block, 'B' a full 4 x 6 block,
# ' ' empty, 'C'..'H' dots, and a double-width glyph U+4E00 (advance 8) of 8 x 2.
glyphs = {
    32: (4, 0, 0, []),
    65: lv.block_glyph(4, 2, 3, box_x=1, box_y=0),
    66: lv.block_glyph(4, 4, 6, box_y=-1),
    0x4E00: lv.block_glyph(8, 8, 2, box_y=2),
}
glyphs[32] = (4, 0, 0, [[0]])
for cp in range(67, 73):
    glyphs[cp] = lv.block_glyph(4, 1, 1)
path = put("f.bin", lv.make_font(glyphs, 6, 5, 4))
font = lvfontio.OnDiskFont(path, max_glyphs=6)
print("box", font.get_bounding_box())
bm = font.bitmap
print("cache", bm.width, bm.height)


def cell(slot):
    return ["".join(str(bm[slot * 4 + x, y]) for x in range(4)) for y in range(6)]


pal = displayio.Palette(2)
grid = displayio.TileGrid(bm, pixel_shader=pal, width=3, height=2, tile_width=4, tile_height=6)
t = terminalio.Terminal(grid, font)
t.write(b"A")
slot_a = grid[0, 0]
print("A", cell(slot_a), t.cursor_x)
t.write(b"B")
print("B", cell(grid[1, 0]), t.cursor_x)
# The same character again uses the cached slot.
t.write(b"A")
print("A again", grid[2, 0] == slot_a)
# No glyph: dropped, the cursor stays.
x, y = t.cursor_x, t.cursor_y
t.write(b"Z")
print("Z dropped", (t.cursor_x, t.cursor_y) == (x, y))
# Double width: two adjacent slots, stored in two cells.
t.write(b"\r\x1b[2J")
t.write("\u4e00".encode())
first = grid[0, 0]
print("wide", grid[1, 0] == first + 1, t.cursor_x)
print("wide pixels", cell(first)[1], cell(first + 1)[1])
# In the last column it is pushed to the next line behind a space.
t.write(b"\x1b[2J\x1b[1;3H")
t.write("\u4e00".encode())
space = grid[0, 0]
print("wide wrap", t.cursor_x, t.cursor_y, grid[2, 0] == space, grid[1, 1] == grid[0, 1] + 1)





# A double-width glyph whose slots were given up, one of them reused by a
# single-width glyph, is never found again as half a glyph: it is drawn in
# two cells or not at all.
p = put("w.bin", lv.make_font(small({67: lv.block_glyph(4, 1, 1), 69: lv.block_glyph(4, 1, 2),
                                    0x4E00: lv.block_glyph(8, 8, 2)}), 6, 5, 4))
f = lvfontio.OnDiskFont(p, max_glyphs=4)
g = displayio.TileGrid(f.bitmap, pixel_shader=pal, width=4, height=2, tile_width=4, tile_height=6)
tt = terminalio.Terminal(g, f)
tt.write(b"\x1b[2J" + "\u4e00".encode())
print("wide cached", tt.cursor_x)
tt.write(b"\x1b[2JC\x1b[2JE\x1b[2J")
tt.write("\u4e00".encode())
print("wide again", tt.cursor_x in (0, 2), tt.cursor_x != 2 or g[1, 0] == g[0, 0] + 1)


# A font without a space leaves the cells as they were when the terminal
# took the grid; those cells count as showing their glyph, so a slot on
# screen is never redrawn with another glyph.
p = put("ns.bin", lv.make_font({65: lv.block_glyph(4, 1, 1), 70: lv.block_glyph(4, 2, 1),
                                71: lv.block_glyph(4, 3, 1)}, 6, 5, 4))
f = lvfontio.OnDiskFont(p, max_glyphs=2)
g = displayio.TileGrid(f.bitmap, pixel_shader=pal, width=2, height=2, tile_width=4, tile_height=6)
tt = terminalio.Terminal(g, f)
tt.write(b"AFG")
lit = [sum(f.bitmap[g[i] * 4 + x, 4] for x in range(4)) for i in range(2)]
print("no space", lit[0], lit[1] in (0, 2))

# The cmap formats find the same glyphs ('A' one pixel, 'F' two, '~' none).
for fmt in ("tiny", "sparse", "full"):
    p = put("c.bin", lv.make_font(small({65: lv.block_glyph(4, 1, 1), 70: lv.block_glyph(4, 2, 1)}), 6, 5, 4,
                                  cmap=fmt))
    f = lvfontio.OnDiskFont(p)
    g = displayio.TileGrid(f.bitmap, pixel_shader=pal, width=4, height=2, tile_width=4, tile_height=6)
    tt = terminalio.Terminal(g, f)
    tt.write(b"AF~")
    print(fmt, tt.cursor_x, sum(f.bitmap[x, 4] for x in range(f.bitmap.width)))

# 2-bit fonts keep their pixel values (in a 4-bit cache).
p = put("g.bin", lv.make_font(small({65: lv.block_glyph(4, 1, 1, value=3)}), 6, 5, 4, bpp=2))
f = lvfontio.OnDiskFont(p)
tt = terminalio.Terminal(displayio.TileGrid(f.bitmap, pixel_shader=pal, width=2, height=1, tile_width=4, tile_height=6), f)
tt.write(b"A")
print("2-bit", max(f.bitmap[x, 4] for x in range(f.bitmap.width)))

# A glyph box far outside its cell is clipped to the cell: 'B' keeps its one
# pixel and 'A' fills just its own 4 x 6 cell.
p = put("clip.bin", lv.make_font(small({65: (4, -3, -2, [[1] * 12 for _ in range(12)]), 66: lv.block_glyph(4, 1, 1)}),
                                  6, 5, 4, xy_bits=6))
f = lvfontio.OnDiskFont(p, max_glyphs=3)
g = displayio.TileGrid(f.bitmap, pixel_shader=pal, width=2, height=1, tile_width=4, tile_height=6)
tt = terminalio.Terminal(g, f)
tt.write(b"BA")
print("clipped", sum(f.bitmap[x, y] for x in range(f.bitmap.width) for y in range(6)))

# Malformed files.
good = lv.make_font({65: lv.block_glyph(4, 2, 3)}, 6, 5, 4)
cases = [
    ("empty", b""),
    ("truncated", good[: len(good) // 2]),
    ("no glyf", good[: good.find(b"glyf") - 4]),
    ("bad chunk size", good[:0] + b"\xff\xff\xff\x7f" + good[4:]),
    ("huge font size", good[:14] + b"\xff\xff" + good[16:]),
    ("8 bpp", good[:37] + b"\x08" + good[38:]),
    ("huge cmap count", good.replace(b"cmap\x01\x00\x00\x00", b"cmap\xff\xff\xff\x0f")),
    ("huge loca count", good.replace(b"loca\x02\x00\x00\x00", b"loca\xff\xff\xff\xff")),
]
for name, data in cases:
    print(name, error(lvfontio.OnDiskFont, put("bad.bin", data)))

# A location entry pointing past the file: construction refuses it.
i = good.find(b"loca") + 4 + 4 + 4
bad = good[:i] + b"\xff\xff\xff\x00" + good[i + 4 :]
print("bad offset", error(lvfontio.OnDiskFont, put("bad.bin", bad)))

print("missing", error(lvfontio.OnDiskFont, "/none.bin"))
print("type", error(lvfontio.OnDiskFont, 5))
print("max_glyphs", error(lvfontio.OnDiskFont, path, 0))
