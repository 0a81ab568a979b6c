# blit between bitmaps of whole-byte values (8 and 16 bits), which copies
# rows at a time: every pixel must be what a copy of the source rectangle,
# taken before anything is written, puts there. Overlapping copies within one
# bitmap in every direction, rectangles clipped at the right and bottom, and
# the pixels around the target left alone.
import bitmaptools
import displayio


def pattern(w, h, n, seed):
    b = displayio.Bitmap(w, h, n)
    v = seed
    for y in range(h):
        for x in range(w):
            v = (v * 1103515245 + 12345) & 0x7FFFFFFF
            b[x, y] = (v >> 8) % n
    return b


def pixels(b):
    return [[b[x, y] for x in range(b.width)] for y in range(b.height)]


def expected(dest, src, x, y, x1, y1, x2, y2):
    out = pixels(dest)
    s = pixels(src)
    for j in range(y2 - y1):
        for i in range(x2 - x1):
            if x + i < dest.width and y + j < dest.height:
                out[y + j][x + i] = s[y1 + j][x1 + i]
    return out


n = 0
for values in (256, 65536):
    for x, y, x1, y1, x2, y2 in [(1, 0, 0, 0, 6, 5), (0, 1, 0, 0, 6, 5), (0, 0, 1, 1, 7, 6), (3, 2, 0, 0, 9, 7),
                                 (0, 2, 3, 0, 9, 5), (2, 0, 0, 1, 8, 7), (5, 6, 0, 0, 9, 7), (0, 0, 0, 0, 9, 7)]:
        b = pattern(9, 7, values, n)
        want = expected(b, b, x, y, x1, y1, x2, y2)
        bitmaptools.blit(b, b, x, y, x1=x1, y1=y1, x2=x2, y2=y2)
        ok = pixels(b) == want
        src = pattern(5, 4, values, n + 100)
        dest = pattern(11, 6, values, n + 200)
        want = expected(dest, src, 8, 3, 0, 0, 5, 4)
        bitmaptools.blit(dest, src, 8, 3)
        print(values, n, ok, pixels(dest) == want)
        n += 1
