"""A small PNG reader for the panel snapshots (8-bit greyscale, RGB or RGBA),
and the helpers of the board tests that draw a scene and check its snapshot."""
import os
import struct
import subprocess
import time
import zlib


def read_png(path):
    """Returns (width, height, rows) with rows[y][x] = (r, g, b)."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG file")
    pos, idat, ihdr = 8, b"", None
    while pos < len(data):
        n, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + n]
        pos += 12 + n
        if kind == b"IHDR":
            ihdr = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            break
    w, h, depth, ctype, _, _, interlace = ihdr
    if depth != 8 or interlace or ctype not in (0, 2, 6):
        raise ValueError("unsupported PNG layout %r" % (ihdr,))
    bpp = {0: 1, 2: 3, 6: 4}[ctype]
    raw = zlib.decompress(idat)
    stride = w * bpp
    rows, prev = [], bytearray(stride)
    for y in range(h):
        ftype = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            if ftype == 1:
                line[i] = (line[i] + a) & 255
            elif ftype == 2:
                line[i] = (line[i] + b) & 255
            elif ftype == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif ftype == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pred = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                line[i] = (line[i] + pred) & 255
        prev = line
        if bpp == 1:
            rows.append([(v, v, v) for v in line])
        else:
            rows.append([tuple(line[x * bpp:x * bpp + 3]) for x in range(w)])
    return w, h, rows


def try_read_png(path):
    """read_png, or None while the snapshot is missing or still being written."""
    try:
        return read_png(path)
    except (OSError, ValueError, zlib.error, struct.error, TypeError, IndexError):
        return None


def wait_for_png(path, shown, limit=10.0):
    """Polls the snapshot until shown(width, height, rows) holds; False after limit seconds."""
    end = time.monotonic() + limit
    while True:
        picture = try_read_png(path)
        if picture is not None and shown(*picture):
            return True
        if time.monotonic() >= end:
            return False
        time.sleep(0.05)


def panel_complaints(log):
    """The lines the panel models log about bytes they did not accept."""
    return [line for line in log.splitlines() if line.startswith("panel ")]


def run_scene(kestrel, workdir, part, program, timeout=120):
    """Runs one program on a board with one wired part (a YAML flow mapping)
    and a PNG snapshot of its panel; returns (completed process, png path)."""
    wiring = os.path.join(workdir, "wiring.yaml")
    prog = os.path.join(workdir, "scene.py")
    png = os.path.join(workdir, "panel.png")
    if os.path.exists(png):
        os.unlink(png)
    with open(wiring, "w") as f:
        f.write("parts:\n  - " + part + "\n")
    with open(prog, "w") as f:
        f.write(program)
    r = subprocess.run([kestrel, "--log", os.devnull, "--wiring", wiring, "--display-png", png, "run", prog],
                       capture_output=True, timeout=timeout)
    return r, png


def differing_pixels(rows, colour, expected):
    """(x, y, got, want) of every pixel whose colour(rgb) is not expected(x, y)."""
    return [(x, y, colour(rgb), expected(x, y)) for y, row in enumerate(rows) for x, rgb in enumerate(row)
            if colour(rgb) != expected(x, y)]
