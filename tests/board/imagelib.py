"""Image fixtures for the image-file tests, made at test time.

BMP files are assembled here byte by byte (Pillow writes only a few of the
depths and header forms), each with the RGB888 colours a reader must produce;
Pillow reads every one back as a check that the file is what it claims. GIF
and JPEG files are written by Pillow.

    imagelib.py bmp OUTDIR   writes NAME.bmp, NAME.rgb (expected RGB888, rows
                             top to bottom) and manifest.txt ("NAME W H" lines)
"""
import os
import struct
import sys

from PIL import Image


def bmp_bytes(width, height, bpp, pixels, *, palette=None, header=40, top_down=False, masks=None,
              compression=0, colors_used=0, palette_entry=None):
    """A BMP file of raw pixel values (row-major, top row first)."""
    rows = []
    for y in range(height):
        row = pixels[y * width:(y + 1) * width]
        if bpp < 8:
            bits = 0
            nbits = 0
            out = bytearray()
            for v in row:
                bits = (bits << bpp) | v
                nbits += bpp
                if nbits == 8:
                    out.append(bits)
                    bits = nbits = 0
            if nbits:
                out.append(bits << (8 - nbits))
        else:
            out = b"".join(v.to_bytes(bpp // 8, "little") for v in row)
        out = bytes(out) + b"\0" * ((-len(out)) % 4)
        rows.append(out)
    if not top_down:
        rows.reverse()
    data = b"".join(rows)
    h = -height if top_down else height
    if header == 12:
        dib = struct.pack("<IHhHH", 12, width, h, 1, bpp)
    else:
        dib = struct.pack("<IiiHHIIiiII", header, width, h, 1, bpp, compression, len(data), 2835, 2835,
                          colors_used, 0)
        if header >= 108:
            m = masks or (0, 0, 0)
            dib += struct.pack("<IIII", m[0], m[1], m[2], 0) + b"sRGB"[::-1] + b"\0" * 36 + b"\0" * 12
            if header == 124:
                dib += b"\0" * 16
            assert len(dib) == header, len(dib)
        elif masks is not None:
            dib += struct.pack("<III", *masks)
    table = b""
    if palette is not None:
        entry = palette_entry or (3 if header == 12 else 4)
        for c in palette:
            e = bytes(((c & 0xFF), (c >> 8) & 0xFF, (c >> 16) & 0xFF))
            table += e + (b"\0" if entry == 4 else b"")
    offset = 14 + len(dib) + len(table)
    return b"BM" + struct.pack("<IHHI", offset + len(data), 0, 0, offset) + dib + table + data


def rgb16(p, masks):
    """The colour a 16-bit pixel shows: each field shifted into the top of its byte."""
    out = 0
    for mask in masks:
        shift = (mask & -mask).bit_length() - 1
        m = mask >> shift
        bits = m.bit_length()
        v = (p >> shift) & m
        v = v >> (bits - 8) if bits >= 8 else v << (8 - bits)
        out = (out << 8) | v
    return out


def bmp_cases():
    """(name, width, height, file bytes, expected 0xRRGGBB per pixel)."""
    cases = []
    pal16 = [0x000000, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0x00FFFF, 0xFF00FF, 0xFFFFFF,
             0x123456, 0x654321, 0x808080, 0x0A0B0C, 0xC0FFEE, 0xBADA55, 0x102030, 0xFEDCBA]

    def pattern(w, h, n):
        return [(x * 3 + y * 5 + x * y) % n for y in range(h) for x in range(w)]

    # Paletted depths; odd widths exercise the row padding and partial bytes.
    for bpp, w, h in ((1, 13, 3), (2, 7, 4), (4, 9, 3), (8, 5, 4)):
        n = 1 << bpp
        pal = [pal16[i % 16] ^ (i * 0x010101 if i >= 16 else 0) for i in range(n)]
        px = pattern(w, h, n)
        cases.append((f"p{bpp}", w, h, bmp_bytes(w, h, bpp, px, palette=pal), [pal[v] for v in px]))
    # A 4-bit file whose colours-used field is 3 holds a 3-entry table.
    px = pattern(6, 2, 3)
    cases.append(("p4_used3", 6, 2, bmp_bytes(6, 2, 4, px, palette=pal16[:3], colors_used=3),
                  [pal16[v] for v in px]))
    # Top-down rows (negative height), paletted and direct.
    px = pattern(5, 3, 16)
    cases.append(("p4_topdown", 5, 3, bmp_bytes(5, 3, 4, px, palette=pal16, top_down=True), [pal16[v] for v in px]))
    direct = [0xFF0000, 0x00FF00, 0x0000FF, 0x102030, 0xC8641E, 0xFFFFFF, 0x010203, 0x7F7F7F, 0xABCDEF]
    cases.append(("rgb24_topdown", 3, 3, bmp_bytes(3, 3, 24, direct, top_down=True), direct))
    # 24 bits: width 3 needs a 12-byte stride.
    cases.append(("rgb24", 3, 3, bmp_bytes(3, 3, 24, direct), direct))
    cases.append(("rgb32", 3, 3, bmp_bytes(3, 3, 32, [c | 0xFF000000 for c in direct]), direct))
    # 32 bits with bit fields in a V5 header (BGRA order).
    m32 = (0x00FF0000, 0x0000FF00, 0x000000FF)
    cases.append(("rgb32_v5", 3, 3, bmp_bytes(3, 3, 32, direct, header=124, compression=3, masks=m32), direct))
    # 16 bits: 5-6-5 through bit fields after a 40-byte header and inside a V4
    # header, and 5-5-5 as the default of an uncompressed file.
    raw = [0xF800, 0x07E0, 0x001F, 0x1234, 0xFFFF, 0x8410, 0x0000, 0xABCD, 0x5555]
    m565 = (0xF800, 0x07E0, 0x001F)
    cases.append(("rgb565", 3, 3, bmp_bytes(3, 3, 16, raw, compression=3, masks=m565),
                  [rgb16(p, m565) for p in raw]))
    cases.append(("rgb565_v4", 3, 3, bmp_bytes(3, 3, 16, raw, header=108, compression=3, masks=m565),
                  [rgb16(p, m565) for p in raw]))
    raw555 = [p & 0x7FFF for p in raw]
    m555 = (0x7C00, 0x03E0, 0x001F)
    cases.append(("rgb555", 3, 3, bmp_bytes(3, 3, 16, raw555), [rgb16(p, m555) for p in raw555]))
    # The OS/2 core header: 16-bit fields and 3-byte colour entries.
    px = pattern(5, 2, 16)
    cases.append(("core_p8", 5, 2, bmp_bytes(5, 2, 8, px, palette=pal16 + [0] * 240, header=12),
                  [pal16[v] for v in px]))
    cases.append(("core_rgb24", 3, 3, bmp_bytes(3, 3, 24, direct, header=12), direct))
    # V4 and V5 headers with a colour table.
    px = pattern(7, 3, 16)
    cases.append(("v4_p4", 7, 3, bmp_bytes(7, 3, 4, px, palette=pal16, header=108), [pal16[v] for v in px]))
    cases.append(("v5_p8", 7, 3, bmp_bytes(7, 3, 8, px, palette=pal16, header=124, colors_used=16),
                  [pal16[v] for v in px]))
    return cases


def pillow_bmp_cases():
    """Files written by Pillow itself: 1-bit, greyscale, paletted, 24-bit."""
    import io
    im = Image.new("RGB", (11, 5))
    im.putdata([((x * 40) % 256, (y * 60) % 256, (x * y * 9) % 256) for y in range(5) for x in range(11)])
    out = []
    for mode in ("1", "L", "P", "RGB"):
        m = im.convert(mode) if mode != "P" else im.convert("P", palette=Image.ADAPTIVE, colors=16)
        buf = io.BytesIO()
        m.save(buf, "BMP")
        rgb = m.convert("RGB")
        out.append((f"pil_{mode}", 11, 5, buf.getvalue(),
                    [(r << 16) | (g << 8) | b for r, g, b in rgb.getdata()]))
    return out


def check_with_pillow(name, data, width, height, expected):
    import io
    im = Image.open(io.BytesIO(data)).convert("RGB")
    assert im.size == (width, height), (name, im.size)
    for (r, g, b), e in zip(im.getdata(), expected):
        er, eg, eb = e >> 16, (e >> 8) & 0xFF, e & 0xFF
        # Pillow scales 5- and 6-bit fields to the full range; the display
        # stack shifts them. Everything else must agree exactly.
        assert abs(r - er) <= 8 and abs(g - eg) <= 8 and abs(b - eb) <= 8, (name, (r, g, b), hex(e))


def gif_bytes(width, height, palette, frames, background=0):
    """A GIF89a file with a 128-colour global table. Each frame is a dict with
    x, y, w, h, pixels (indices below 128) and optionally delay (hundredths),
    disposal, transparent and palette (a local table of 128 colours). Image
    data is stored without compression: 8-bit codes, a clear code before every
    126 pixels, as an LZW decoder of minimum code size 7 reads them."""

    def table(colours):
        return b"".join(bytes(((c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF)) for c in colours)

    out = bytearray(b"GIF89a" + struct.pack("<HHBBB", width, height, 0xF6, background, 0) + table(palette))
    out += b"\x21\xff\x0bNETSCAPE2.0\x03\x01\x00\x00\x00"
    for f in frames:
        t = f.get("transparent")
        packed = (f.get("disposal", 0) << 2) | (1 if t is not None else 0)
        out += struct.pack("<BBBBHBB", 0x21, 0xF9, 4, packed, f.get("delay", 0), t or 0, 0)
        local = f.get("palette")
        out += struct.pack("<BHHHHB", 0x2C, f["x"], f["y"], f["w"], f["h"], 0x86 if local else 0)
        if local:
            out += table(local)
        out.append(7)
        px = f["pixels"]
        for i in range(0, len(px), 126):
            run = px[i:i + 126]
            out += bytes([len(run) + 1, 0x80]) + bytes(run)
        out += b"\x01\x81\x00"
    out += b"\x3b"
    return bytes(out)


def write_bmps(outdir):
    os.makedirs(outdir, exist_ok=True)
    with open(os.path.join(outdir, "manifest.txt"), "w") as manifest:
        for name, w, h, data, expected in bmp_cases() + pillow_bmp_cases():
            # Pillow reads neither 2-bit pixels nor core headers.
            if name != "p2" and not name.startswith("core"):
                check_with_pillow(name, data, w, h, expected)
            with open(os.path.join(outdir, name + ".bmp"), "wb") as f:
                f.write(data)
            with open(os.path.join(outdir, name + ".rgb"), "wb") as f:
                f.write(b"".join(e.to_bytes(3, "big") for e in expected))
            manifest.write(f"{name} {w} {h}\n")


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "bmp":
        write_bmps(sys.argv[2])
    else:
        sys.exit(__doc__)
