"""Rectangles as (x1, y1, x2, y2) tuples with exclusive ends, and the
firmware's rules for combining them."""

EMPTY = (0, 0, 0, 0)


def empty(a):
    return a[0] == a[2] or a[1] == a[3]


def union(a, b):
    if empty(a):
        return b
    if empty(b):
        return a
    return (min(a[0], b[0]), min(a[1], b[1]), max(a[2], b[2]), max(a[3], b[3]))


def overlap(a, b):
    """The intersection, or None when it is empty."""
    x1 = max(a[0], b[0])
    x2 = min(a[2], b[2])
    if x1 >= x2:
        return None
    y1 = max(a[1], b[1])
    y2 = min(a[3], b[3])
    if y1 >= y2:
        return None
    return (x1, y1, x2, y2)


def size(a):
    return (a[2] - a[0]) * (a[3] - a[1])
