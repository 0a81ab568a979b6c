"""FramebufferDisplay over an object with width, height, a writable
`buffer` of 16-bit pixels (RGB565, low byte first, rows packed) and
`swapbuffers(dirty_rows)`, refreshed as the firmware refreshes it: the whole
panel after a new root group, else the rectangles the layers report, each
clipped to the panel, painted and copied into the buffer; then the bitmask
of the rows written goes to swapbuffers (not called when nothing was due)."""
from pydisplay import _area


class FramebufferDisplay:
    def __init__(self, framebuffer, *, rotation=0, auto_refresh=True):
        self._fb = framebuffer
        self.width = framebuffer.width
        self.height = framebuffer.height
        self._root = None
        self._full = True

    @property
    def root_group(self):
        return self._root

    @root_group.setter
    def root_group(self, group):
        if group is not self._root:
            self._root = group
            if group is not None:
                group._attach((0, 0, 1))
            self._full = True

    def refresh(self):
        root = self._root
        if self._full:
            areas = [(0, 0, self.width, self.height)]
        elif root is None:
            return True
        else:
            areas = []
            root._refresh_areas(areas)
        if areas:
            self._draw(areas)
        if root is not None:
            root._finish_refresh()
        self._full = False
        return True

    def _draw(self, areas):
        panel = (0, 0, self.width, self.height)
        memory = self._fb.buffer
        stride = self.width * 2
        dirty = bytearray((self.height + 7) // 8)
        for a in areas:
            a = _area.overlap(a, panel)
            if a is None:
                continue
            x1, y1, x2, y2 = a
            n = (x2 - x1) * 2
            rows = [bytearray(n) for _ in range(y2 - y1)]
            if self._root is not None:
                self._root._paint(a, rows)
            at = y1 * stride + x1 * 2
            for y, row in enumerate(rows, y1):
                memory[at:at + n] = row
                at += stride
                dirty[y >> 3] |= 1 << (y & 7)
        self._fb.swapbuffers(bytes(dirty))
