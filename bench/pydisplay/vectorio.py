"""Circle, Rectangle and Polygon. A shape fills, row by row, the spans of
shape-local x where its pixel test holds; the refresh rules (the area the
shape covers now, the area it left, merged or sent apart) are the
firmware's."""
from math import isqrt

from pydisplay import _area


def _clamp16(v):
    return -32768 if v < -32768 else 32767 if v > 32767 else v


class _Shape:
    def __init__(self, pixel_shader, x, y, color_index):
        self.pixel_shader = pixel_shader
        self._x = x
        self._y = y
        self.color_index = color_index
        self._transform = (0, 0, 1)
        self._ephemeral = _area.EMPTY  # left behind by a move, still to repaint
        self._current = self._screen_area()
        self._current_dirty = True

    @property
    def x(self):
        return self._x

    @x.setter
    def x(self, x):
        if x != self._x:
            self._x = x
            self._set_dirty()

    @property
    def y(self):
        return self._y

    @y.setter
    def y(self, y):
        if y != self._y:
            self._y = y
            self._set_dirty()

    def _screen_area(self):
        tx, ty, s = self._transform
        ox, oy = tx + s * self._x, ty + s * self._y
        x1, y1, x2, y2 = self._box()
        return (_clamp16(x1 + ox), _clamp16(y1 + oy), _clamp16(x2 + ox), _clamp16(y2 + oy))

    def _set_dirty(self):
        now = self._screen_area()
        if now != self._current:
            self._ephemeral = _area.union(self._ephemeral, self._current)
            self._current = now
        self._current_dirty = True

    def _attach(self, transform):
        self._transform = transform
        self._set_dirty()

    def _refresh_areas(self, areas):
        eph, cur = self._ephemeral, self._current
        if not self._current_dirty and not self.pixel_shader._needs_refresh:
            if not _area.empty(eph):
                areas.append(eph)
            return
        if _area.empty(eph):
            areas.append(cur)
            return
        # Two rectangles when their bounding box would repaint more untouched
        # pixels than the smaller of them holds.
        both = _area.union(eph, cur)
        ov = _area.overlap(eph, cur)
        wasted = _area.size(both) - _area.size(eph) - _area.size(cur) + (_area.size(ov) if ov else 0)
        if wasted > min(_area.size(cur), _area.size(eph)):
            areas += (eph, cur)
        else:
            self._ephemeral = both
            areas.append(both)

    def _finish_refresh(self):
        if _area.empty(self._ephemeral) and not self._current_dirty and not self.pixel_shader._needs_refresh:
            return
        self._ephemeral = _area.EMPTY
        self._current_dirty = False
        self.pixel_shader._needs_refresh = False

    def _paint(self, area, rows):
        ov = _area.overlap(area, self._current)
        if ov is None:
            return
        tx, ty, s = self._transform
        ox, oy = tx + self._x * s, ty + self._y * s
        pixel = self.pixel_shader._pixel_bytes(1)[self.color_index]
        x1, y1, x2, y2 = ov
        ax, ay = area[0], area[1]
        for sy in range(y1, y2):
            row = rows[sy - ay]
            for a, b in self._spans(sy - oy):
                a = max(a + ox, x1)
                b = min(b + ox, x2)
                if a < b:
                    row[(a - ax) * 2:(b - ax) * 2] = pixel * (b - a)


class Circle(_Shape):
    def __init__(self, *, pixel_shader, radius, x=0, y=0, color_index=0):
        self.radius = radius
        super().__init__(pixel_shader, x, y, color_index)

    def _box(self):
        e = self.radius + 1
        return (-e, -e, e, e)

    def _spans(self, y):
        # Inside when |x| + |y| <= r or x*x + y*y <= r*r: for |y| <= r the
        # second test alone decides.
        r = self.radius
        if -r <= y <= r:
            h = isqrt(r * r - y * y)
            return ((-h, h + 1),)
        return ()


class Rectangle(_Shape):
    def __init__(self, *, pixel_shader, width, height, x=0, y=0, color_index=0):
        self.width = width
        self.height = height
        super().__init__(pixel_shader, x, y, color_index)

    def _box(self):
        return (0, 0, self.width, self.height)

    def _spans(self, y):
        return ((0, self.width),) if 0 <= y < self.height else ()


class Polygon(_Shape):
    def __init__(self, *, pixel_shader, points, x=0, y=0, color_index=0):
        self.points = list(points)
        super().__init__(pixel_shader, x, y, color_index)

    def _box(self):
        xs = [p[0] for p in self.points]
        ys = [p[1] for p in self.points]
        return (min(xs), min(ys), max(xs), max(ys))

    def _spans(self, y):
        # Non-zero winding: an edge crossing row y counts (+1 upward, -1
        # downward) for the pixels left of its crossing; walking the crossings
        # from the left, the spans are where the running count is not zero.
        cuts = []
        x1, y1 = self.points[-1]
        for x2, y2 in self.points:
            if y1 <= y < y2:
                cuts.append((x1 - (-(x2 - x1) * (y - y1) // (y2 - y1)), 1))
            elif y2 <= y < y1:
                cuts.append((x1 - (-(x2 - x1) * (y1 - y) // (y1 - y2)), -1))
            x1, y1 = x2, y2
        if not cuts:
            return ()
        cuts.sort()
        spans = []
        winding = sum(d for _, d in cuts)
        start = None
        for t, d in cuts:
            if winding and start is not None and start < t:
                if spans and spans[-1][1] == start:
                    spans[-1] = (spans[-1][0], t)
                else:
                    spans.append((start, t))
            winding -= d
            start = t
        return spans
