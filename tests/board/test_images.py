#!/usr/bin/env python3
"""Image files: gifio.OnDiskGif, gifio.GifWriter, jpegio.JpegDecoder and the
errors of displayio.OnDiskBitmap, run as `kestrel run` programs over images
that Pillow makes here (the BMP pixel checks are in tests/unit/test_images_bmp.cpp).

GIF frames must decode to exactly the frames Pillow was given; JPEG blocks
must match Pillow's own (libjpeg) decode at the same scale within one step of
RGB565; GifWriter output is read back by Pillow frame by frame.
"""
import argparse
import io
import os
import struct
import subprocess
import sys
import tempfile

from PIL import GifImagePlugin, Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import imagelib  # noqa: E402

failures = []


def check(name, got, want):
    if got != want:
        failures.append(f"{name}: got {got!r}, want {want!r}")


def run(kestrel, workdir, program, timeout=60):
    path = os.path.join(workdir, "prog.py")
    with open(path, "w") as f:
        f.write(program)
    r = subprocess.run([kestrel, "run", path], capture_output=True, text=True, timeout=timeout)
    if r.returncode != 0:
        failures.append(f"program failed ({r.returncode}): {r.stderr.strip()[-800:]}\n{program[:400]}")
    return r.stdout.splitlines()


def rgb565(r, g, b):
    return ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3)


def swap16(v):
    return ((v >> 8) | (v << 8)) & 0xFFFF


def bitmap_values(path, width, height, bits):
    """Values of a dumped displayio.Bitmap (rows padded to 32-bit words)."""
    data = open(path, "rb").read()
    stride = (width * bits + 31) // 32 * 4
    out = []
    for y in range(height):
        row = data[y * stride:(y + 1) * stride]
        for x in range(width):
            out.append(row[x] if bits == 8 else struct.unpack_from("<H", row, 2 * x)[0])
    return out


# ---- GIF ---------------------------------------------------------------------

def gif_frames():
    """Three 20x18 frames of distinct colours."""
    frames = []
    for k in range(3):
        im = Image.new("RGB", (20, 18))
        im.putdata([(((x + k) * 12) % 256, ((y * 14) + k * 80) % 256, ((x * y) + k * 40) % 256)
                    for y in range(18) for x in range(20)])
        frames.append(im.quantize(colors=32 + 16 * k, dither=Image.Dither.NONE))
    return frames


def write_gifs(d):
    frames = gif_frames()
    # Different palettes on each frame give local colour tables.
    frames[0].save(os.path.join(d, "anim.gif"), save_all=True, append_images=frames[1:], duration=[100, 250, 70],
                   loop=0, optimize=False, interlace=False, disposal=1)
    frames[0].save(os.path.join(d, "interlaced.gif"), save_all=True, append_images=frames[1:2], duration=40,
                   loop=0, optimize=False, interlace=True, disposal=1)
    # Transparency: the second frame shows the first through index 0.
    base = Image.new("P", (8, 6))
    base.putpalette([0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255] + [9, 9, 9] * 252)
    base.putdata([1 + (x + y) % 3 for y in range(6) for x in range(8)])
    over = base.copy()
    over.putdata([0 if (x + y) % 2 == 0 else 3 for y in range(6) for x in range(8)])
    base.save(os.path.join(d, "transp.gif"), save_all=True, append_images=[over], duration=[50, 60],
              transparency=0, disposal=1, optimize=False)
    full = open(os.path.join(d, "anim.gif"), "rb").read()
    assert full.endswith(b"\x3b")
    # Without its trailer the file ends at the last frame's block terminator:
    # a reader that drops the last byte loses the frame.
    single = io.BytesIO()
    frames[2].save(single, "GIF", optimize=False, interlace=False)
    with open(os.path.join(d, "notrailer.gif"), "wb") as f:
        f.write(single.getvalue()[:-1])
    with open(os.path.join(d, "disposal.gif"), "wb") as f:
        f.write(imagelib.gif_bytes(12, 8, DISPOSAL_PALETTE, DISPOSAL_FRAMES, background=5))
    check("disposal.gif is a GIF to Pillow", Image.open(os.path.join(d, "disposal.gif")).n_frames, 3)
    with open(os.path.join(d, "truncated.gif"), "wb") as f:
        f.write(full[:len(full) * 2 // 3])
    with open(os.path.join(d, "garbage.gif"), "wb") as f:
        f.write(b"GIF89a" + bytes(range(256)) * 3)
    with open(os.path.join(d, "notgif.gif"), "wb") as f:
        f.write(b"hello world, not an image at all")
    wide = Image.new("P", (321, 2))
    wide.save(os.path.join(d, "wide.gif"))
    with open(os.path.join(d, "text.txt"), "w") as f:
        f.write("x")
    return frames


# Frame rectangles, disposal, a local table, transparency and a frame that
# reaches past the canvas (it is clipped).
DISPOSAL_PALETTE = [(i * 0x020407) & 0xFFFFFF for i in range(128)]
LOCAL_PALETTE = [(0xFF0000 - i * 0x010000) | (i * 2) for i in range(128)]
DISPOSAL_FRAMES = [
    dict(x=0, y=0, w=12, h=8, pixels=[(x * 7 + y * 3) % 128 for y in range(8) for x in range(12)], delay=10,
         disposal=2),
    dict(x=3, y=2, w=4, h=3, pixels=[9] * 12, delay=20, disposal=1),
    dict(x=9, y=5, w=5, h=4, pixels=[0 if (x + y) % 3 == 0 else 40 + x for y in range(4) for x in range(5)],
         delay=30, transparent=0, palette=LOCAL_PALETTE),
]


def disposal_expected():
    """RGB888 canvases after each frame: disposal 2 restores the frame's
    rectangle to the background colour before the next frame is drawn."""
    canvas = [0] * (12 * 8)
    shown = []
    previous = None
    for f in DISPOSAL_FRAMES:
        if previous is not None and previous.get("disposal") == 2:
            for y in range(previous["y"], min(8, previous["y"] + previous["h"])):
                for x in range(previous["x"], min(12, previous["x"] + previous["w"])):
                    canvas[y * 12 + x] = DISPOSAL_PALETTE[5]
        pal = f.get("palette") or DISPOSAL_PALETTE
        for j in range(f["h"]):
            for i in range(f["w"]):
                x, y, v = f["x"] + i, f["y"] + j, f["pixels"][j * f["w"] + i]
                if x < 12 and y < 8 and v != f.get("transparent"):
                    canvas[y * 12 + x] = pal[v]
        shown.append(list(canvas))
        previous = f
    return shown


def expected_gif_rgb(d, name):
    """The frames as shown: Pillow's composite of each frame, one pass."""
    im = Image.open(os.path.join(d, name))
    out = []
    for k in range(im.n_frames):
        im.seek(k)
        out.append(list(im.convert("RGB").getdata()))
    return out


def test_gif(kestrel, d):
    write_gifs(d)
    lines = run(kestrel, d, r'''
import gifio
def dump(name, use_palette, frames):
    g = gifio.OnDiskGif(name, use_palette=use_palette)
    print(name, use_palette, g.width, g.height, g.frame_count, g.duration, g.min_delay, g.max_delay)
    for k in range(frames):
        delay = g.next_frame()
        print("delay", k, delay)
        with open("%s_%d_%d.bin" % (name, use_palette, k), "wb") as f:
            f.write(g.bitmap)
        if use_palette:
            p = g.palette
            with open("%s_%d_%d.pal" % (name, use_palette, k), "w") as f:
                f.write(" ".join("%d:%d" % (p[i], p.is_transparent(i)) for i in range(256)))
    g.deinit()
dump("anim.gif", False, 4)
dump("anim.gif", True, 3)
dump("interlaced.gif", False, 2)
dump("transp.gif", False, 2)
dump("transp.gif", True, 2)
dump("notrailer.gif", False, 2)
dump("disposal.gif", False, 3)
def err(what, fn):
    try:
        fn()
        print(what, "no error")
    except Exception as e:
        print(what, type(e).__name__, e)
err("notgif", lambda: gifio.OnDiskGif("notgif.gif"))
err("garbage", lambda: gifio.OnDiskGif("garbage.gif").next_frame())
err("wide", lambda: gifio.OnDiskGif("wide.gif"))
err("text", lambda: gifio.OnDiskGif(open("text.txt")))
err("missing", lambda: gifio.OnDiskGif("nope.gif"))
def truncated():
    g = gifio.OnDiskGif("truncated.gif")
    for i in range(6):
        g.next_frame()
err("truncated", truncated)
g = gifio.OnDiskGif(open("anim.gif", "rb"))
g.deinit()
g.deinit()
err("deinit", lambda: g.next_frame())
err("deinit_width", lambda: g.width)
g3 = gifio.OnDiskGif("anim.gif")
g3.bitmap.deinit()
err("bitmap_deinit", lambda: g3.next_frame())
with gifio.OnDiskGif("anim.gif") as g2:
    print("with", g2.next_frame())
err("after_with", lambda: g2.bitmap)
''')
    out = {}
    for line in lines:
        key = " ".join(line.split()[:2])
        out[key] = line
    check("anim info", out.get("anim.gif False"), "anim.gif False 20 18 3 0.42 0.07 0.25")
    check("anim info palette", out.get("anim.gif True"), "anim.gif True 20 18 3 0.42 0.07 0.25")
    delays = [l for l in lines if l.startswith("delay")]
    check("anim delays and loop", delays[:4], ["delay 0 0.1", "delay 1 0.25", "delay 2 0.07", "delay 3 0.1"])
    for name, frames in (("anim.gif", 4), ("interlaced.gif", 2), ("transp.gif", 2), ("notrailer.gif", 2)):
        exp = expected_gif_rgb(d, name)
        for k in range(frames):
            want = [swap16(rgb565(*p)) for p in exp[k % len(exp)]]
            w, h = Image.open(os.path.join(d, name)).size
            got = bitmap_values(os.path.join(d, f"{name}_0_{k}.bin"), w, h, 16)
            check(f"{name} frame {k} RGB565", got, want)
    check("disposal info", out.get("disposal.gif False"), "disposal.gif False 12 8 3 0.6 0.1 0.3")
    for k, canvas in enumerate(disposal_expected()):
        want = [swap16(rgb565(c >> 16, (c >> 8) & 0xFF, c & 0xFF)) for c in canvas]
        got = bitmap_values(os.path.join(d, f"disposal.gif_0_{k}.bin"), 12, 8, 16)
        check(f"disposal frame {k}", got, want)
    # With a palette: indices into the frame's colours, transparency marked.
    for name, frames in (("anim.gif", 3), ("transp.gif", 2)):
        exp = expected_gif_rgb(d, name)
        w, h = Image.open(os.path.join(d, name)).size
        for k in range(frames):
            idx = bitmap_values(os.path.join(d, f"{name}_1_{k}.bin"), w, h, 8)
            pal = [tuple(int(v) for v in e.split(":")) for e in open(os.path.join(d, f"{name}_1_{k}.pal")).read().split()]
            if name == "transp.gif" and k == 1:
                check("transparent index marked", pal[0][1], 1)
                got = [pal[i][0] if not pal[i][1] else None for i in idx]
                want = [None if (x + y) % 2 == 0 else 0x0000FF for y in range(h) for x in range(w)]
            else:
                got = [pal[i][0] for i in idx]
                want = [(r << 16) | (g << 8) | b for r, g, b in exp[k]]
            check(f"{name} frame {k} palette", got, want)
    check("not a gif", out.get("notgif ValueError", "").startswith("notgif ValueError"), True)
    check("garbage", out.get("garbage ValueError", "").startswith("garbage ValueError"), True)
    check("too wide", "320" in out.get("wide ValueError", "") and "width" in out.get("wide ValueError", ""), True)
    check("text file", out.get("text TypeError", "").startswith("text TypeError"), True)
    check("missing", out.get("missing OSError", "").startswith("missing OSError"), True)
    check("truncated", out.get("truncated ValueError", "").startswith("truncated ValueError"), True)
    check("deinit", out.get("deinit ValueError", "").startswith("deinit ValueError"), True)
    check("deinit width", out.get("deinit_width ValueError", "").startswith("deinit_width ValueError"), True)
    check("bitmap deinit", out.get("bitmap_deinit ValueError", "").startswith("bitmap_deinit ValueError"), True)
    check("with", out.get("with 0.1"), "with 0.1")
    check("after with", out.get("after_with ValueError", "").startswith("after_with ValueError"), True)


# ---- GifWriter -----------------------------------------------------------------

RB_BAYER = [0, 33, 8, 42, 50, 16, 58, 25, 12, 46, 4, 37, 63, 29, 54, 21]
G_BAYER = [0, 16, 4, 20, 24, 8, 28, 12, 6, 22, 2, 18, 31, 14, 26, 10]


def code565(p):
    return ((p >> 14) << 5) | ((p >> 6) & 0x1C) | ((p >> 3) & 3)


def code565_dither(p, x, y):
    r = max(0, ((p >> 8) & 0xF8) - RB_BAYER[4 * (x % 4) + (y % 4)])
    g = max(0, ((p >> 3) & 0xFC) - G_BAYER[4 * (x % 4) + ((y + 2) % 4)])
    b = max(0, ((p << 3) & 0xFF) - RB_BAYER[4 * ((x + 2) % 4) + (y % 4)])
    return ((r >> 1) & 0x60) | ((g >> 3) & 0x1C) | (b >> 6)


def pixel565(k, x, y):
    return (x * 2311 + y * 977 + k * 4099) & 0xFFFF


def read_frames(path):
    # Keep frames that share the global table as palette indices.
    GifImagePlugin.LOADING_STRATEGY = GifImagePlugin.LoadingStrategy.RGB_AFTER_DIFFERENT_PALETTE_ONLY
    im = Image.open(path)
    out = []
    for k in range(im.n_frames):
        im.seek(k)
        assert im.mode == "P", im.mode
        out.append((list(im.getdata()), im.info.get("duration")))
    return im, out


def test_gifwriter(kestrel, d):
    lines = run(kestrel, d, r'''
import displayio, gifio, io
def pixel(k, x, y):
    return (x * 2311 + y * 977 + k * 4099) & 0xFFFF
def frames(name, w, h, cs, delays, **kw):
    bm = displayio.Bitmap(w, h, 65536)
    with gifio.GifWriter(name, w, h, cs, **kw) as g:
        for k, delay in enumerate(delays):
            for y in range(h):
                for x in range(w):
                    bm[x, y] = pixel(k, x, y)
            if delay is None:
                g.add_frame(bm)
            else:
                g.add_frame(bm, delay)
frames("w565.gif", 7, 5, displayio.Colorspace.RGB565, [None, 0.5, 0])
frames("wswap.gif", 6, 4, displayio.Colorspace.RGB565_SWAPPED, [0.2], loop=False)
frames("wbgr.gif", 6, 4, displayio.Colorspace.BGR565, [0.2])
frames("wdither.gif", 9, 7, displayio.Colorspace.RGB565, [0.2], dither=True)
frames("w127.gif", 127, 1, displayio.Colorspace.RGB565, [0])
buf = bytearray(i * 7 % 256 for i in range(5 * 3))
with gifio.GifWriter("wl8.gif", 5, 3, displayio.Colorspace.L8) as g:
    g.add_frame(buf, 0.03)
stream = io.BytesIO()
g = gifio.GifWriter(stream, 2, 2, displayio.Colorspace.RGB565)
g.add_frame(bytes(8), 0.01)
g.deinit()
g.deinit()
print("stream", len(stream.getvalue()), stream.getvalue()[-1])
def err(what, fn):
    try:
        fn()
        print(what, "no error")
    except Exception as e:
        print(what, type(e).__name__)
err("rgb888", lambda: gifio.GifWriter(io.BytesIO(), 2, 2, displayio.Colorspace.RGB888))
err("notcs", lambda: gifio.GifWriter(io.BytesIO(), 2, 2, 5))
err("width", lambda: gifio.GifWriter(io.BytesIO(), 65536, 2, displayio.Colorspace.L8))
err("height", lambda: gifio.GifWriter(io.BytesIO(), 2, -1, displayio.Colorspace.L8))
err("text", lambda: gifio.GifWriter(io.StringIO(), 2, 2, displayio.Colorspace.L8))
# A stream that refuses writes: the error shows once the header is flushed.
err("readonly", lambda: gifio.GifWriter(open("w565.gif", "rb"), 2, 2, displayio.Colorspace.L8))
w = gifio.GifWriter(io.BytesIO(), 4, 4, displayio.Colorspace.RGB565)
err("delay", lambda: w.add_frame(bytes(32), 700))
err("negative", lambda: w.add_frame(bytes(32), -1))
err("short", lambda: w.add_frame(bytes(31), 0))
err("notbuffer", lambda: w.add_frame(5, 0))
w.deinit()
err("deinited", lambda: w.add_frame(bytes(32), 0))
''')
    out = {" ".join(l.split()[:1]): l for l in lines}
    for what, exc in (("rgb888", "TypeError"), ("notcs", "TypeError"), ("width", "ValueError"),
                      ("height", "ValueError"), ("text", "TypeError"), ("readonly", "OSError"), ("delay", "ValueError"),
                      ("negative", "ValueError"), ("short", "IndexError"), ("notbuffer", "TypeError"),
                      ("deinited", "ValueError")):
        check(f"GifWriter {what}", out.get(what), f"{what} {exc}")
    check("stream written and ends with the trailer", (out.get("stream") or "x").split()[-1], "59")

    im, fr = read_frames(os.path.join(d, "w565.gif"))
    check("565 size", im.size, (7, 5))
    check("565 frames", len(fr), 3)
    for k, (codes, duration) in enumerate(fr):
        check(f"565 frame {k} codes", codes, [code565(pixel565(k, x, y)) for y in range(5) for x in range(7)])
    check("565 durations", [f[1] for f in fr][:2], [100, 500])
    raw = open(os.path.join(d, "w565.gif"), "rb").read()
    check("loop extension", b"NETSCAPE2.0\x03\x01\x00\x00\x00" in raw, True)
    check("one control block per delayed frame", raw.count(b"\x21\xf9\x04\x04"), 2)
    # The colour table: bits 6..5 red, 4..2 green, 1..0 blue.
    pal = im.getpalette()[:128 * 3]
    check("table entry 0x7F", pal[0x7F * 3:0x7F * 3 + 3], [255, 255, 255])
    check("table entry 0x25", pal[0x25 * 3:0x25 * 3 + 3], [85, 36, 85])

    im, fr = read_frames(os.path.join(d, "wswap.gif"))
    check("swapped codes", fr[0][0], [code565(swap16(pixel565(0, x, y))) for y in range(4) for x in range(6)])
    check("no loop extension", b"NETSCAPE" in open(os.path.join(d, "wswap.gif"), "rb").read(), False)
    im, fr = read_frames(os.path.join(d, "wbgr.gif"))
    check("bgr table entry 0x60", im.getpalette()[0x60 * 3:0x60 * 3 + 3], [0, 0, 255])
    im, fr = read_frames(os.path.join(d, "wdither.gif"))
    check("dither codes", fr[0][0], [code565_dither(pixel565(0, x, y), x, y) for y in range(7) for x in range(9)])
    im, fr = read_frames(os.path.join(d, "wl8.gif"))
    check("L8 codes", fr[0][0], [(i * 7 % 256) >> 1 for i in range(15)])
    check("L8 grey 64", im.getpalette()[64 * 3:64 * 3 + 3], [129, 129, 129])  # trunc((255 * 64 + 63.5) / 127)
    raw = open(os.path.join(d, "w127.gif"), "rb").read()
    at = raw.index(b"\x2c\x00\x00\x00\x00\x7f\x00\x01\x00\x00\x07") + 11
    check("127 pixels in two sub-blocks", (raw[at], raw[at + 1], raw[at + 128], raw[at + 129]), (127, 0x80, 2, 0x80))
    check("127 end", raw[at + 131:at + 135], b"\x01\x81\x00\x3b")
    check("delay 0 writes no control block", b"\x21\xf9" in raw, False)


# ---- JPEG ---------------------------------------------------------------------

def write_jpegs(d):
    sizes = [(16, 16), (37, 23), (100, 75)]
    for w, h in sizes:
        im = Image.new("RGB", (w, h))
        im.putdata([((x * 255) // w, (y * 255) // h, ((x + y) * 6) % 256) for y in range(h) for x in range(w)])
        im.save(os.path.join(d, f"j{w}x{h}.jpg"), quality=92, progressive=False, subsampling=2)
    grey = Image.new("L", (24, 10))
    grey.putdata([(x * 10 + y * 3) % 256 for y in range(10) for x in range(24)])
    grey.save(os.path.join(d, "grey.jpg"), quality=95)
    sizes.append((24, 10))
    im = Image.open(os.path.join(d, "j100x75.jpg"))
    im.save(os.path.join(d, "progressive.jpg"), progressive=True)
    data = open(os.path.join(d, "j100x75.jpg"), "rb").read()
    open(os.path.join(d, "truncated.jpg"), "wb").write(data[:len(data) // 2])
    open(os.path.join(d, "header_only.jpg"), "wb").write(data[:120])
    open(os.path.join(d, "notjpeg.jpg"), "wb").write(b"\x89PNG not a jpeg" * 10)
    return sizes


def pillow_scaled(path, scale):
    im = Image.open(path)
    w, h = im.size
    want = (-(-w // (1 << scale)), -(-h // (1 << scale)))
    # Pillow picks the reduction from the floor of the size asked for.
    im.draft("RGB", (max(1, w >> scale), max(1, h >> scale)))
    im = im.convert("RGB")
    assert im.size == want, (path, scale, im.size, want)
    return im


def close565(a, b):
    return (abs((a >> 11) - (b >> 11)) <= 1 and abs(((a >> 5) & 0x3F) - ((b >> 5) & 0x3F)) <= 1
            and abs((a & 0x1F) - (b & 0x1F)) <= 1)


def test_jpeg(kestrel, d):
    sizes = write_jpegs(d)
    names = [f"j{w}x{h}.jpg" for w, h in sizes[:3]] + ["grey.jpg"]
    lines = run(kestrel, d, r'''
import displayio, jpegio, io
names = %r
dec = jpegio.JpegDecoder()
for name in names:
    for scale in range(4):
        w, h = dec.open(name)
        sw, sh = (w + (1 << scale) - 1) >> scale, (h + (1 << scale) - 1) >> scale
        bm = displayio.Bitmap(sw, sh, 65536)
        dec.decode(bm, scale)
        print("size", name, scale, w, h)
        with open("%%s_%%d.bin" %% (name, scale), "wb") as f:
            f.write(bm)
data = open("j37x23.jpg", "rb").read()
print("buffer", dec.open(data))
bm = displayio.Bitmap(37, 23, 65536)
dec.decode(bm)
open("buffer.bin", "wb").write(bm)
print("bytesio", dec.open(io.BytesIO(data)))
bm = displayio.Bitmap(37, 23, 65536)
dec.decode(bm)
open("bytesio.bin", "wb").write(bm)
print("file", dec.open(open("j37x23.jpg", "rb")))
# Crop (4, 5)..(20, 15) of the image placed at (2, 3); pixels equal to 0x1234
# in the destination are left alone.
bm = displayio.Bitmap(30, 20, 65536)
bm.fill(7)
bm[2, 3] = 0x1234
dec.decode(bm, 0, 2, 3, 4, 5, 20, 15, skip_dest_index=0x1234)
open("crop.bin", "wb").write(bm)
# A crop that starts below the first rows of blocks: those are skipped, not
# taken for the end of the crop.
dec.open("j100x75.jpg")
bm = displayio.Bitmap(100, 75, 65536)
dec.decode(bm, 0, 0, 0, 10, 40, 50, 60)
open("crop_low.bin", "wb").write(bm)
def err(what, fn):
    try:
        fn()
        print(what, "no error")
    except Exception as e:
        print(what, type(e).__name__)
bm = displayio.Bitmap(16, 16, 65536)
dec.open("j16x16.jpg")
dec.decode(bm)
err("second_decode", lambda: dec.decode(bm))
err("fresh_decode", lambda: jpegio.JpegDecoder().decode(bm))
err("progressive", lambda: dec.open("progressive.jpg"))
err("notjpeg", lambda: dec.open("notjpeg.jpg"))
err("header_only", lambda: dec.open("header_only.jpg") and dec.decode(bm))
def trunc():
    dec.open("truncated.jpg")
    dec.decode(displayio.Bitmap(100, 75, 65536))
err("truncated", trunc)
def trunc_stream():
    dec.open(io.BytesIO(open("truncated.jpg", "rb").read()))
    dec.decode(displayio.Bitmap(100, 75, 65536))
err("truncated_stream", trunc_stream)
err("badsource", lambda: dec.open(12))
err("text", lambda: dec.open(io.StringIO("abc")))
dec.open("j16x16.jpg")
err("notbitmap", lambda: dec.decode(bytearray(512)))
dec.open("j16x16.jpg")
err("scale", lambda: dec.decode(bm, 4))
dec.open("j16x16.jpg")
err("x", lambda: dec.decode(bm, 0, 17))
dec.open("j16x16.jpg")
err("x2", lambda: dec.decode(bm, 0, 0, 0, 5, 0, 4))
err("missing", lambda: dec.open("nope.jpg"))
gone = displayio.Bitmap(16, 16, 65536)
gone.deinit()
dec.open("j16x16.jpg")
err("deinited", lambda: dec.decode(gone))
''' % (names,))
    out = {}
    for line in lines:
        out[line.split()[0] if not line.startswith("size") else " ".join(line.split()[:3])] = line
    for name in names:
        path = os.path.join(d, name)
        for scale in range(4):
            ref = pillow_scaled(path, scale)
            w, h = ref.size
            key = f"size {name} {scale}"
            if key not in out:
                failures.append(f"{key}: missing")
                continue
            got = bitmap_values(os.path.join(d, f"{name}_{scale}.bin"), w, h, 16)
            want = [rgb565(*p) for p in ref.getdata()]
            bad = [i for i, (a, b) in enumerate(zip(got, want)) if not close565(a, b)]
            check(f"{name} scale {scale} pixels off", bad[:5], [])
    ref = [rgb565(*p) for p in Image.open(os.path.join(d, "j37x23.jpg")).convert("RGB").getdata()]
    check("buffer source", out.get("buffer"), "buffer (37, 23)")
    check("bytesio source", out.get("bytesio"), "bytesio (37, 23)")
    check("file source", out.get("file"), "file (37, 23)")
    for src in ("buffer", "bytesio"):
        got = bitmap_values(os.path.join(d, f"{src}.bin"), 37, 23, 16)
        check(f"{src} pixels", all(close565(a, b) for a, b in zip(got, ref)), True)
    got = bitmap_values(os.path.join(d, "crop.bin"), 30, 20, 16)
    bad = []
    for y in range(20):
        for x in range(30):
            v = got[y * 30 + x]
            if (x, y) == (2, 3):
                want_ok = v == 0x1234
            elif 2 <= x < 18 and 3 <= y < 13:
                want_ok = close565(v, ref[(y - 3 + 5) * 37 + (x - 2 + 4)])
            else:
                want_ok = v == 7
            if not want_ok:
                bad.append((x, y, hex(v)))
    check("crop and placement", bad[:5], [])
    ref100 = [rgb565(*p) for p in Image.open(os.path.join(d, "j100x75.jpg")).convert("RGB").getdata()]
    got = bitmap_values(os.path.join(d, "crop_low.bin"), 100, 75, 16)
    bad = [(x, y) for y in range(75) for x in range(100)
           if not (close565(got[y * 100 + x], ref100[(y + 40) * 100 + x + 10]) if x < 40 and y < 20
                   else got[y * 100 + x] == 0)]
    check("crop below the first block rows", bad[:5], [])
    for what, exc in (("second_decode", "RuntimeError"), ("fresh_decode", "RuntimeError"),
                      ("progressive", "RuntimeError"), ("notjpeg", "RuntimeError"), ("header_only", "RuntimeError"),
                      ("truncated", "RuntimeError"), ("truncated_stream", "RuntimeError"),
                      ("badsource", "TypeError"), ("text", "TypeError"), ("notbitmap", "TypeError"),
                      ("scale", "ValueError"), ("x", "ValueError"), ("x2", "ValueError"), ("missing", "OSError"),
                      ("deinited", "ValueError")):
        check(f"jpeg {what}", out.get(what), f"{what} {exc}")


# ---- BMP errors ------------------------------------------------------------------

def test_bmp_errors(kestrel, d):
    good = imagelib.bmp_bytes(4, 2, 8, [0, 1, 2, 3, 3, 2, 1, 0], palette=[0, 0xFF0000, 0x00FF00, 0x0000FF],
                              colors_used=4)
    files = {
        "hdr56.bmp": good[:14] + struct.pack("<I", 56) + good[18:] + b"\0" * 64,
        "rle.bmp": good[:30] + struct.pack("<I", 1) + good[34:],
        "bpp3.bmp": good[:28] + struct.pack("<H", 3) + good[30:],
        "short.bmp": good[:20],
        "shorthdr.bmp": good[:40],
        "shortpal.bmp": good[:54 + 6],
        "notbmp.bmp": b"PK" + good[2:],
        "wide.bmp": good[:18] + struct.pack("<i", -5) + good[22:],
        "nodata.bmp": good[:54 + 16],
        "good.bmp": good,
    }
    for name, data in files.items():
        with open(os.path.join(d, name), "wb") as f:
            f.write(data)
    lines = run(kestrel, d, r'''
import displayio
for name in ("hdr56", "rle", "bpp3", "short", "shorthdr", "shortpal", "notbmp", "wide", "nodata", "good", "nope"):
    try:
        b = displayio.OnDiskBitmap(name + ".bmp")
        print(name, "ok", b.width, b.height, len(b.pixel_shader))
    except Exception as e:
        print(name, type(e).__name__, e)
try:
    displayio.OnDiskBitmap(open("good.bmp"))
except TypeError:
    print("text TypeError")
b = displayio.OnDiskBitmap(open("good.bmp", "rb"))
g = displayio.TileGrid(b, pixel_shader=b.pixel_shader, width=2, height=3)
print("grid", g.width, g.height, g.bitmap is b)
try:
    g.bitmap = displayio.Bitmap(5, 2, 2)
except ValueError:
    print("resize ValueError")
g.bitmap = displayio.Bitmap(4, 2, 2)
try:
    displayio.TileGrid(5, pixel_shader=b.pixel_shader)
except TypeError as e:
    print("notbitmap TypeError")
''')
    out = {l.split()[0]: l for l in lines}
    check("header 56", out.get("hdr56", "").startswith("hdr56 ValueError") and "56" in out.get("hdr56", ""), True)
    for name in ("rle", "bpp3", "short", "shorthdr", "shortpal", "notbmp", "wide"):
        check(f"bmp {name}", out.get(name, "").split()[:2], [name, "ValueError"])
    check("bmp without pixel data still opens", out.get("nodata"), "nodata ok 4 2 4")
    check("bmp good", out.get("good"), "good ok 4 2 4")
    check("bmp missing", out.get("nope", "").split()[:2], ["nope", "OSError"])
    check("bmp text file", out.get("text"), "text TypeError")
    check("bmp in a grid", out.get("grid"), "grid 2 3 True")
    check("bmp grid resize", out.get("resize"), "resize ValueError")
    check("grid of a non-bitmap", out.get("notbitmap"), "notbitmap TypeError")


# ---- On a display ----------------------------------------------------------------

SCENE = r'''
import board, displayio, fourwire, busdisplay, gifio, jpegio
displayio.release_displays()
bus = fourwire.FourWire(board.SPI(), command=board.GP20, chip_select=board.GP17)
init = bytes([0x01, 0x80, 150, 0x11, 0x80, 255, 0x3A, 0x81, 0x55, 10, 0x29, 0x80, 10])
display = busdisplay.BusDisplay(bus, init, width=240, height=240, auto_refresh=False)
root = displayio.Group()
big = displayio.Group(scale=4)
for name, y in (("pil_RGB", 0), ("p4_topdown", 8)):
    odb = displayio.OnDiskBitmap(name + ".bmp")
    big.append(displayio.TileGrid(odb, pixel_shader=odb.pixel_shader, y=y))
root.append(big)
gif = gifio.OnDiskGif("anim.gif")
gif.next_frame()
root.append(displayio.TileGrid(gif.bitmap, pixel_shader=displayio.ColorConverter(
    input_colorspace=displayio.Colorspace.RGB565_SWAPPED), x=60))
pgif = gifio.OnDiskGif("anim.gif", use_palette=True)
pgif.next_frame()
pgif.next_frame()
root.append(displayio.TileGrid(pgif.bitmap, pixel_shader=pgif.palette, x=60, y=30))
dec = jpegio.JpegDecoder()
w, h = dec.open("j37x23.jpg")
jpg = displayio.Bitmap(w, h, 65536)
dec.decode(jpg)
root.append(displayio.TileGrid(jpg, pixel_shader=displayio.ColorConverter(
    input_colorspace=displayio.Colorspace.RGB565), x=100))
display.root_group = root
display.refresh()
print("drawn")
'''


def test_display(kestrel, d):
    """OnDiskBitmap, OnDiskGif (both outputs) and a decoded JPEG drawn by the
    refresh engine on a simulated RGB565 panel."""
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    from pnglib import read_png, run_scene
    cases = {c[0]: c for c in imagelib.bmp_cases() + imagelib.pillow_bmp_cases()}
    for name in ("pil_RGB", "p4_topdown"):
        with open(os.path.join(d, name + ".bmp"), "wb") as f:
            f.write(cases[name][3])
    gif_frames()[0].save(os.path.join(d, "anim.gif"), save_all=True, append_images=gif_frames()[1:],
                         duration=[100, 250, 70], loop=0, optimize=False)
    write_jpegs(d)
    r, png = run_scene(kestrel, d, "{type: display, model: tft240x240, cs: GP17, dc: GP20}", SCENE)
    if r.returncode != 0 or r.stdout != b"drawn\n":
        failures.append(f"scene: {r.returncode} {r.stdout!r} {r.stderr.decode(errors='replace')[-600:]}")
        return
    _, _, rows = read_png(png)

    def compare(what, x0, y0, w, h, scale, colours, tolerance):
        bad = []
        for y in range(h * scale):
            for x in range(w * scale):
                want = colours[(y // scale) * w + x // scale]
                got = rows[y0 + y][x0 + x]
                if any(abs(a - b) > tolerance for a, b in zip(got, want)):
                    bad.append((x, y, got, want))
        check(f"panel: {what}", bad[:3], [])

    def split(c):
        return (c >> 16, (c >> 8) & 0xFF, c & 0xFF)

    compare("OnDiskBitmap 24-bit", 0, 0, 11, 5, 4, [split(c) for c in cases["pil_RGB"][4]], 8)
    compare("OnDiskBitmap top-down 4-bit", 0, 32, 5, 3, 4, [split(c) for c in cases["p4_topdown"][4]], 8)
    frames = expected_gif_rgb(d, "anim.gif")
    compare("OnDiskGif RGB565", 60, 0, 20, 18, 1, frames[0], 8)
    compare("OnDiskGif palette", 60, 30, 20, 18, 1, frames[1], 8)
    compare("JpegDecoder", 100, 0, 37, 23, 1, list(Image.open(os.path.join(d, "j37x23.jpg")).convert("RGB").getdata()),
            16)


FAT_PROGRAM = r'''
import displayio, gifio, jpegio
f = open("/p4_topdown.bmp", "rb")
b = displayio.OnDiskBitmap(f)
print("bmp", type(f).__name__, b.width, b.height, len(b.pixel_shader))
g = gifio.OnDiskGif("/anim.gif")
print("gif", g.next_frame(), g.next_frame(), g.frame_count)
d = jpegio.JpegDecoder()
print("jpeg", d.open("/j16x16.jpg"))
bm = displayio.Bitmap(16, 16, 65536)
d.decode(bm)
w = gifio.GifWriter("/out.gif", 4, 4, displayio.Colorspace.L8)
w.add_frame(bytes(range(16)), 0.1)
w.deinit()
print("written", len(open("/out.gif", "rb").read()))
'''


def test_fat(kestrel, d):
    """The same classes over files on the board's own FAT drive."""
    flash = os.path.join(d, "flash.bin")
    base = [kestrel, "--flash", flash, "--log", os.devnull]
    subprocess.run(base + ["--until-done"], stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
    cases = {c[0]: c for c in imagelib.bmp_cases()}
    files = {"p4_topdown.bmp": cases["p4_topdown"][3], "code.py": FAT_PROGRAM.encode()}
    frames = gif_frames()
    buf = io.BytesIO()
    frames[0].save(buf, "GIF", save_all=True, append_images=frames[1:], duration=[100, 250, 70], loop=0)
    files["anim.gif"] = buf.getvalue()
    buf = io.BytesIO()
    Image.new("RGB", (16, 16), (10, 200, 30)).save(buf, "JPEG")
    files["j16x16.jpg"] = buf.getvalue()
    for name, data in files.items():
        local = os.path.join(d, name)
        with open(local, "wb") as f:
            f.write(data)
        subprocess.run(base + ["drive", "put", local, "/" + name], check=True, capture_output=True, timeout=60)
    r = subprocess.run(base + ["--until-done"], stdin=subprocess.DEVNULL, capture_output=True, text=True,
                       timeout=60)
    lines = [l.split("\\")[-1].strip() for l in r.stdout.splitlines()]
    got = [l for l in lines if l.split()[:1] and l.split()[0] in ("bmp", "gif", "jpeg", "written")]
    check("FAT drive", got, ["bmp FileIO 5 3 16", "gif 0.1 0.25 3", "jpeg (16, 16)", "written 457"])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--kestrel", required=True)
    args = ap.parse_args()
    with tempfile.TemporaryDirectory(prefix="kestrel-images-") as d:
        for test in (test_bmp_errors, test_gif, test_gifwriter, test_jpeg, test_display, test_fat):
            sub = os.path.join(d, test.__name__)
            os.mkdir(sub)
            test(args.kestrel, sub)
    for f in failures:
        print("FAIL", f)
    print("images:", "ok" if not failures else f"{len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
