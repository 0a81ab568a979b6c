# vectorio shapes: constructors and their argument checks, the shared and
# per-shape properties, hit tests under group transforms, and membership.
import displayio
import vectorio


def err(f):
    try:
        f()
        print("no error")
    except Exception as e:
        print(type(e).__name__, e)


palette = displayio.Palette(4)
converter = displayio.ColorConverter()

# Constructors: keywords only, shader type, sizes and positions.
c = vectorio.Circle(pixel_shader=palette, radius=3, x=10, y=-4, color_index=2)
print(c.radius, c.x, c.y, c.location, c.color_index, c.hidden, c.pixel_shader is palette)
r = vectorio.Rectangle(pixel_shader=converter, width=3, height=2, x=10, y=20)
print(r.width, r.height, r.location, r.color_index)
p = vectorio.Polygon(pixel_shader=palette, points=[(0, 0), (10, 0), (0, 10)])
print(p.points, p.location)
err(lambda: vectorio.Circle(palette, 3))
err(lambda: vectorio.Circle(pixel_shader=palette))
err(lambda: vectorio.Circle(pixel_shader=palette, radius=0))
err(lambda: vectorio.Circle(pixel_shader=5, radius=1))
err(lambda: vectorio.Circle(pixel_shader=displayio.Bitmap(2, 2, 2), radius=1))
err(lambda: vectorio.Rectangle(pixel_shader=palette, width=0, height=1))
err(lambda: vectorio.Rectangle(pixel_shader=palette, width=1, height=-2))
err(lambda: vectorio.Rectangle(pixel_shader=palette, width=1, height=1, x=32768))
err(lambda: vectorio.Rectangle(pixel_shader=palette, width=1, height=1, y=-32769))
err(lambda: vectorio.Circle(pixel_shader=palette, radius=40000))

# Polygon points: a list of at least three 2-tuples of int16 integers.
for bad in [((0, 0), (1, 0), (0, 1)), [(0, 0), (1, 1)], [(0, 0), (1, 0), [0, 1]], [(0, 0), (1, 0), (0,)],
            [(0, 0), (1, 0), (0, 1, 2)], [(0, 0), (1.5, 0), (0, 1)], [(0, 0), (1, "y"), (0, 1)],
            [(0, 0), (32768, 0), (0, 1)], [(0, 0), (1, -32769), (0, 1)], 7]:
    err(lambda: vectorio.Polygon(pixel_shader=palette, points=bad))
# A failed assignment keeps the old outline.
err(lambda: setattr(p, "points", [(0, 0), (5, 5), (1, 2, 3)]))
print(p.points, p.contains(1, 1))
p.points = [(-32768, 32767), (32767, -32768), (0, 0), (5, 5)]
print(p.points)
pts = p.points
pts.append((9, 9))
print(len(p.points))

# Properties: ranges, truncation and absolute values.
c.x = -32768
c.y = 32767
print(c.location)
err(lambda: setattr(c, "x", 32768))
err(lambda: setattr(c, "y", -32769))
err(lambda: setattr(c, "x", "1"))
c.location = (1, 2)
print(c.location)
c.location = [3, 4]
print(c.location)
err(lambda: setattr(c, "location", (1, 2, 3)))
err(lambda: setattr(c, "location", (1,)))
err(lambda: setattr(c, "location", (1, 2.5)))
err(lambda: setattr(c, "location", ("a", 2)))
err(lambda: setattr(c, "location", (1, 40000)))
err(lambda: setattr(c, "location", 5))
print(c.location)
c.radius = -5
print(c.radius)
c.radius = 0x10007
print(c.radius)
r.width = -7
r.height = 0x20003
print(r.width, r.height)
c.color_index = 0x10005
print(c.color_index)
c.color_index = -1
print(c.color_index)
c.hidden = 1
print(c.hidden)
c.pixel_shader = converter
print(c.pixel_shader is converter)
err(lambda: setattr(c, "pixel_shader", None))
err(lambda: setattr(r, "pixel_shader", displayio.Group()))
print(c.pixel_shader is converter)

# Hit tests: the shape's own position without a group, the group's position
# and scale once in one (the shape keeps its size).
small = vectorio.Circle(pixel_shader=palette, radius=1, x=5, y=5)
print([(x, y) for y in range(3, 8) for x in range(3, 8) if small.contains(x, y)])
box = vectorio.Rectangle(pixel_shader=palette, width=3, height=2, x=10, y=20)
print([(x, y) for y in range(19, 23) for x in range(9, 14) if box.contains(x, y)])
g = displayio.Group(scale=2)
g.append(box)
print(box.contains(10, 20), box.contains(20, 40), box.contains(22, 41), box.contains(23, 41), box.contains(20, 42))
g.remove(box)
print(box.contains(10, 20))
err(lambda: box.contains(40000, 0))
err(lambda: box.contains(0, -40000))

# Membership: one group at a time, and shapes mix with tile grids.
g1 = displayio.Group()
g2 = displayio.Group()
g1.append(small)
err(lambda: g2.append(small))
err(lambda: g1.append(small))
g1.remove(small)
g2.append(small)
g2.insert(0, displayio.TileGrid(displayio.Bitmap(4, 4, 2), pixel_shader=palette))
g2.append(p)
print(len(g2), g2.index(small), g2.index(p))
g2[1] = r
print(g2[1] is r)
g1.append(small)
print(g2.pop() is p, len(g2))


# A subclass draws through its native shape.
class Dot(vectorio.Circle):
    def __init__(self, **kw):
        super().__init__(**kw)
        self.tag = "dot"


d = Dot(pixel_shader=palette, radius=2)
g2.append(d)
d.x = 4
print(d.tag, d.x, d.radius, d.contains(6, 0), d.contains(7, 0))
err(lambda: g1.append(d))
