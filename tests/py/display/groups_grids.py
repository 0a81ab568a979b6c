# Groups (membership, indexing, scale limits, subclasses), tile grids (tiles,
# geometry checks, properties) and the tile palette mapper.
import displayio
import tilepalettemapper


def err(f):
    try:
        f()
        print("no error")
    except Exception as e:
        print(type(e).__name__)


def setitem(o, i, v):
    o[i] = v


def delitem(o, i):
    del o[i]


bitmap = displayio.Bitmap(16, 16, 4)
palette = displayio.Palette(4)
grid = displayio.TileGrid(bitmap, pixel_shader=palette, width=3, height=2, tile_width=8, tile_height=8, default_tile=1)
print(grid.width, grid.height, grid.tile_width, grid.tile_height, grid.x, grid.y)
print([grid[i] for i in range(6)], grid[2, 1])
grid[2, 1] = 3
grid[0] = 2
print(grid[5], grid[0, 0])
for index in [(3, 0), (0, 2), 6, -1]:
    err(lambda: grid[index])
err(lambda: setitem(grid, 0, 4))
err(lambda: grid[0:2])
err(lambda: delitem(grid, 0))
print(grid.contains((0, 0, 0)), grid.contains((23, 15, 9)), grid.contains((24, 0, 0)))
grid.x = 5
grid.y = -3
grid.flip_x = True
grid.transpose_xy = True
grid.hidden = True
print(grid.x, grid.y, grid.flip_x, grid.flip_y, grid.transpose_xy, grid.hidden)
print(grid.contains((5, -3, 0)), grid.bitmap is bitmap, grid.pixel_shader is palette)
grid.bitmap = displayio.Bitmap(16, 16, 2)
err(lambda: setattr(grid, "bitmap", displayio.Bitmap(8, 8, 2)))
err(lambda: setattr(grid, "pixel_shader", 5))
grid.pixel_shader = displayio.ColorConverter()

err(lambda: displayio.TileGrid(bitmap, pixel_shader=palette, tile_width=5))
err(lambda: displayio.TileGrid(bitmap, pixel_shader=palette, tile_height=3))
err(lambda: displayio.TileGrid(palette, pixel_shader=palette))
err(lambda: displayio.TileGrid(bitmap, pixel_shader=bitmap))
err(lambda: displayio.TileGrid(bitmap))
err(lambda: displayio.TileGrid(displayio.Bitmap(0, 0, 2), pixel_shader=palette))

big = displayio.Bitmap(300, 1, 2)
wide = displayio.TileGrid(big, pixel_shader=palette, width=2, tile_width=1, tile_height=1)
wide[0] = 299
print(wide[0], wide[1])

g = displayio.Group(x=1, y=2, scale=3)
print(g.x, g.y, g.scale, g.hidden, len(g), bool(g))
t1 = displayio.TileGrid(bitmap, pixel_shader=palette)
t2 = displayio.TileGrid(bitmap, pixel_shader=palette)
t3 = displayio.TileGrid(bitmap, pixel_shader=palette)
g.append(t1)
g.insert(0, t2)
g.insert(2, t3)
print(len(g), bool(g), g.index(t2), g.index(t1), g.index(t3), g[-1] is t3)
err(lambda: g.append(t1))
other = displayio.Group()
err(lambda: other.append(t1))
err(lambda: other.append(5))
err(lambda: other.append(other))
print(g.pop() is t3, len(g))
g.remove(t2)
print(len(g), g[0] is t1)
err(lambda: g.remove(t2))
err(lambda: g.index(t2))
other.append(t2)
g[0] = t3
print(g[0] is t3, len(g))
other.append(t1)
delitem(other, 0)
print(len(other), other[0] is t1)
err(lambda: g[5])
err(lambda: g[0:1])
err(lambda: g.pop(3))
print([x is t3 for x in g])

# Scales: 1..32767 by range, and the transform's 8-bit limit beyond that.
err(lambda: displayio.Group(scale=0))
err(lambda: displayio.Group(scale=40000))
err(lambda: displayio.Group(scale=200))
outer = displayio.Group(scale=10)
inner = displayio.Group(scale=20)
err(lambda: outer.append(inner))
inner.scale = 5
outer.append(inner)
err(lambda: setattr(inner, "scale", 13))
print(inner.scale, outer.scale)
g.hidden = True
print(g.hidden)


class Layer(displayio.Group):
    def __init__(self):
        super().__init__(x=7)
        self.extra = 1


layer = Layer()
layer.append(displayio.TileGrid(bitmap, pixel_shader=palette))
outer.append(layer)
print(layer.x, len(layer), layer.extra, len(outer))

mapper = tilepalettemapper.TilePaletteMapper(palette, 4)
print(mapper.width, mapper.height, mapper.tilegrid, mapper.pixel_shader is palette)
mapped = displayio.TileGrid(bitmap, pixel_shader=mapper, width=2, height=2, tile_width=8, tile_height=8)
print(mapper.width, mapper.height, mapper.tilegrid is mapped)
print(mapper[0, 0], mapper[3])
mapper[0, 0] = [3]
mapper[1, 1] = [1, 0]
print(mapper[0], mapper[1, 1], mapper[1, 0])
err(lambda: setitem(mapper, 0, [0, 1, 2, 3, 0]))
err(lambda: setitem(mapper, 0, [4]))
err(lambda: setitem(mapper, 0, ["a"]))
err(lambda: mapper[2, 0])
err(lambda: displayio.TileGrid(bitmap, pixel_shader=mapper))
err(lambda: tilepalettemapper.TilePaletteMapper(bitmap, 4))
cmapper = tilepalettemapper.TilePaletteMapper(displayio.ColorConverter(), 2)
displayio.TileGrid(bitmap, pixel_shader=cmapper)
print(cmapper[0])
cmapper[0] = [0xFFFFFF]
err(lambda: setitem(cmapper, 0, [0x1000000]))
print(cmapper[0])
