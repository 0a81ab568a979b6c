"""draw_line and boundary_fill on a Bitmap, with the firmware's pixels and
dirty rectangles. A line is clipped to the bitmap before it is walked: the
Bresenham walk's minor coordinate after k steps has the closed form
ceil((k * dy - dx // 2) / dx), so the walk can start at the bitmap's edge
with its error term exactly as a walk from the far endpoint would have it."""
from array import array


def _run(row, value, n):
    return bytes([value]) * n if isinstance(row, bytearray) else array("H", [value]) * n


def _dirty(bitmap, x1, y1, x2, y2):
    x1, x2 = max(0, min(x1, bitmap.width)), max(0, min(x2, bitmap.width))
    y1, y2 = max(0, min(y1, bitmap.height)), max(0, min(y2, bitmap.height))
    if x1 < x2 and y1 < y2:
        bitmap._mark_dirty((x1, y1, x2, y2))


def draw_line(bitmap, x1, y1, x2, y2, value):
    _dirty(bitmap, min(x1, x2), min(y1, y2), max(x1, x2) + 1, max(y1, y2) + 1)
    rows, w, h = bitmap._rows, bitmap.width, bitmap.height
    if x1 == x2:
        if 0 <= x1 < w:
            for y in range(max(min(y1, y2), 0), min(max(y1, y2), h - 1) + 1):
                rows[y][x1] = value
        return
    if y1 == y2:
        if 0 <= y1 < h:
            lo, hi = max(min(x1, x2), 0), min(max(x1, x2), w - 1) + 1
            if lo < hi:
                rows[y1][lo:hi] = _run(rows[y1], value, hi - lo)
        return
    steep = abs(x2 - x1) < abs(y2 - y1)
    if steep:
        x1, y1, x2, y2 = y1, x1, y2, x2
    if x1 > x2:
        x1, y1, x2, y2 = x2, y2, x1, y1
    major, minor = (h, w) if steep else (w, h)
    dx, dy = x2 - x1, abs(y2 - y1)
    ystep = 1 if y1 < y2 else -1
    klo, khi = max(-x1, 0), min(major - 1 - x1, dx)
    if klo > khi:
        return
    if ystep > 0:
        if y1 > minor - 1:
            return
        need_lo, need_hi = max(-y1, 0), minor - 1 - y1
    else:
        if y1 < 0:
            return
        need_lo, need_hi = max(y1 - (minor - 1), 0), y1
    c = dx - 1 - dx // 2

    def first_k(target):
        # The first step whose minor coordinate has moved `target` times.
        return max(klo, -((c - target * dx) // dy))

    ka, kb = first_k(need_lo), min(first_k(need_hi + 1), khi + 1)
    if ka >= kb:
        return
    m = (ka * dy + c) // dx
    err = dx // 2 + m * dx - ka * dy
    y = y1 + ystep * m
    for x in range(x1 + ka, x1 + kb):
        if steep:
            rows[x][y] = value
        else:
            rows[y][x] = value
        err -= dy
        if err < 0:
            y += ystep
            err += dx


def boundary_fill(bitmap, x, y, fill_color_value, replaced_color_value=None):
    """Scanline flood fill over four neighbours."""
    rows, w, h = bitmap._rows, bitmap.width, bitmap.height
    old = rows[y][x] if replaced_color_value is None else replaced_color_value
    if fill_color_value == old or rows[y][x] != old:
        return
    minx = maxx = x
    miny = maxy = y
    pending = [(x, x, y - 1, 1)]
    while pending:
        sx1, sx2, sy, dy = pending.pop()
        row_y = sy + dy
        if not 0 <= row_y < h:
            continue
        row = rows[row_y]
        cx = sx1
        while cx <= sx2:
            if row[cx] != old:
                cx += 1
                continue
            left = cx
            while left > 0 and row[left - 1] == old:
                left -= 1
            right = cx
            while right + 1 < w and row[right + 1] == old:
                right += 1
            row[left:right + 1] = _run(row, fill_color_value, right + 1 - left)
            minx, maxx = min(minx, left), max(maxx, right)
            miny, maxy = min(miny, row_y), max(maxy, row_y)
            pending.append((left, right, row_y, 1))
            pending.append((left, right, row_y, -1))
            cx = right + 2
    _dirty(bitmap, minx, miny, maxx + 1, maxy + 1)
