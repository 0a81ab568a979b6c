# The bitmap argument checks bitmaptools and bitmapfilter share: the type of
# a bitmap argument, a deinitialised bitmap, and bitmaps that must be alike.
import bitmaptools, bitmapfilter, displayio


def report(what, fn):
    try:
        fn()
        print(what, "ok")
    except Exception as e:
        print(what, type(e).__name__, e)


def bmp(w=4, h=3, bits=16):
    return displayio.Bitmap(w, h, 1 << bits if bits < 32 else 0xFFFFFFFF)


RGB = displayio.Colorspace.RGB565
table = bitmapfilter.blend_precompute(lambda a, b: a)
for name, other in (("alike", bmp()), ("narrower", bmp(w=3)), ("shorter", bmp(h=2)), ("8 bits", bmp(bits=8))):
    report("alphablend source1 " + name, lambda: bitmaptools.alphablend(bmp(), other, bmp(), RGB))
    report("alphablend source2 " + name, lambda: bitmaptools.alphablend(bmp(), bmp(), other, RGB))
    report("blend src1 " + name, lambda: bitmapfilter.blend(bmp(), other, bmp(), table))
    report("blend src2 " + name, lambda: bitmapfilter.blend(bmp(), bmp(), other, table))

gone = bmp()
gone.deinit()
report("fill_region deinited", lambda: bitmaptools.fill_region(gone, 0, 0, 1, 1, 0))
report("solarize deinited", lambda: bitmapfilter.solarize(gone))
report("fill_region not a bitmap", lambda: bitmaptools.fill_region(b"", 0, 0, 1, 1, 0))
report("solarize not a bitmap", lambda: bitmapfilter.solarize([]))
report("blend mask not a bitmap", lambda: bitmapfilter.blend(bmp(), bmp(), bmp(), table, mask=5))
