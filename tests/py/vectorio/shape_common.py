# The parts every shape shares: color_index through a subclass, group
# membership, and the int16 position check of each constructor.
import vectorio, displayio
pal = displayio.Palette(4)
class C(vectorio.Circle):
    pass
class R(vectorio.Rectangle):
    pass
class P(vectorio.Polygon):
    pass
shapes = [C(pixel_shader=pal, radius=3, color_index=1), R(pixel_shader=pal, width=2, height=3, color_index=2),
          P(pixel_shader=pal, points=[(0, 0), (4, 0), (0, 4)], color_index=3)]
for s in shapes:
    print(type(s).__name__, s.color_index)
    s.color_index = 0
    print(s.color_index, s.x, s.y)
g = displayio.Group()
g.append(shapes[0])
g2 = displayio.Group()
try:
    g2.append(shapes[0])
except Exception as e:
    print(type(e).__name__, e)
for kw in ({'x': 40000}, {'y': -40000}):
    for t, extra in ((vectorio.Circle, {'radius': 1}), (vectorio.Rectangle, {'width': 1, 'height': 1}), (vectorio.Polygon, {'points': [(0, 0), (1, 0), (0, 1)]})):
        try:
            t(pixel_shader=pal, **extra, **kw)
        except Exception as e:
            print(t.__name__, type(e).__name__, e)
try:
    vectorio.Polygon(pixel_shader=pal, points=[(0, 0)], x=40000)
except Exception as e:
    print(type(e).__name__, e)
