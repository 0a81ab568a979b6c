# Builds font files in the LVGL binary font format for the tests (runs under
# CPython and on the board). All integers are little-endian; every chunk is a
# uint32 size (including its 8-byte header), a 4-byte tag and its content.
import struct


class BitWriter:
    def __init__(self):
        self.out = bytearray()
        self.acc = 0
        self.n = 0

    def put(self, value, bits):
        for i in range(bits - 1, -1, -1):
            self.acc = (self.acc << 1) | ((value >> i) & 1)
            self.n += 1
            if self.n == 8:
                self.out.append(self.acc)
                self.acc = 0
                self.n = 0

    def done(self):
        if self.n:
            self.out.append(self.acc << (8 - self.n))
            self.acc = 0
            self.n = 0
        return bytes(self.out)


def chunk(tag, content):
    return struct.pack("<I", 8 + len(content)) + tag + content


def head(font_size, ascent, default_advance, loc_format, bpp, xy_bits, wh_bits, adv_bits):
    h = bytearray(36)
    struct.pack_into("<I", h, 0, 1)  # version
    struct.pack_into("<H", h, 4, 4)  # tables
    struct.pack_into("<H", h, 6, font_size)
    struct.pack_into("<H", h, 8, ascent)
    struct.pack_into("<H", h, 22, default_advance)
    h[26] = loc_format
    h[29] = bpp
    h[30] = xy_bits
    h[31] = wh_bits
    h[32] = adv_bits
    return chunk(b"head", bytes(h))


def glyph_record(advance, box_x, box_y, rows, bpp, xy_bits, wh_bits, adv_bits):
    w = BitWriter()
    h = len(rows)
    width = len(rows[0]) if h else 0
    mask = (1 << xy_bits) - 1
    w.put(advance, adv_bits)
    w.put(box_x & mask, xy_bits)
    w.put(box_y & mask, xy_bits)
    w.put(width, wh_bits)
    w.put(h, wh_bits)
    for row in rows:
        for v in row:
            w.put(v, bpp)
    return w.done()


def make_font(glyphs, font_size, ascent, default_advance, bpp=1, cmap="tiny", loc_format=1,
              xy_bits=5, wh_bits=5, adv_bits=6):
    """glyphs: {code point: (advance, box_x, box_y, rows)}; rows are lists of
    pixel values. The glyph ids follow the sorted code points from 1 (id 0 is
    the empty glyph LVGL reserves). cmap: "tiny" (one format-2 range per run
    of consecutive code points), "sparse" (one format-3 range) or "full" (one
    format-0 range)."""
    cps = sorted(glyphs)
    records = [glyph_record(0, 0, 0, [], bpp, xy_bits, wh_bits, adv_bits)]
    for cp in cps:
        adv, bx, by, rows = glyphs[cp]
        records.append(glyph_record(adv, bx, by, rows, bpp, xy_bits, wh_bits, adv_bits))
    glyf = bytearray()
    offsets = []
    for r in records:
        offsets.append(8 + len(glyf))
        glyf += r
    glyf_chunk = chunk(b"glyf", bytes(glyf))
    fmt = "<I" if loc_format == 1 else "<H"
    loca_chunk = chunk(b"loca", struct.pack("<I", len(records)) + b"".join(struct.pack(fmt, o) for o in offsets))

    subtables = []  # (start, length, first id, entries, format, data)
    if cmap == "tiny":
        i = 0
        while i < len(cps):
            j = i
            while j + 1 < len(cps) and cps[j + 1] == cps[j] + 1:
                j += 1
            subtables.append((cps[i], cps[j] - cps[i] + 1, i + 1, 0, 2, b""))
            i = j + 1
    elif cmap == "sparse":
        start = cps[0]
        data = b"".join(struct.pack("<H", cp - start) for cp in cps)
        subtables.append((start, cps[-1] - start + 1, 1, len(cps), 3, data))
    else:
        start = cps[0]
        length = cps[-1] - start + 1
        data = bytearray(length)
        for k, cp in enumerate(cps):
            data[cp - start] = k
        subtables.append((start, length, 1, length, 0, bytes(data)))
    records_len = 16 * len(subtables)
    body = bytearray(struct.pack("<I", len(subtables)))
    data_area = bytearray()
    recs = bytearray()
    for start, length, first, entries, fm, data in subtables:
        data_ofs = 8 + 4 + records_len + len(data_area) if data else 0
        recs += struct.pack("<IIHHHBB", data_ofs, start, length, first, entries, fm, 0)
        data_area += data
        while len(data_area) % 4:
            data_area.append(0)
    body += recs + data_area
    cmap_chunk = chunk(b"cmap", bytes(body))
    return head(font_size, ascent, default_advance, loc_format, bpp, xy_bits, wh_bits, adv_bits) + \
        cmap_chunk + loca_chunk + glyf_chunk


def block_glyph(advance, width, height, value=1, box_x=0, box_y=0):
    return (advance, box_x, box_y, [[value] * width for _ in range(height)])
