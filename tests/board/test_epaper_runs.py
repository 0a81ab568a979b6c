#!/usr/bin/env python3
"""Displays of this kind made by one program outlive it. An e-paper display: the update the program
started finishes after the program's end (the stop sequence is sent from the
display's own copy of it, not from the program's freed heap), and the REPL
refreshes the same display again through its start sequence, after the old
heap has been overwritten; in between, the wait for a key draws the terminal. The SSD16xx panel model logs any byte it cannot
take (garbage sequences, commands while busy); there must be none, and the
panel's PNG shows the REPL's picture. A FramebufferDisplay over a Sharp
memory LCD goes on in the REPL with auto refresh, drawing the REPL's group
on its own, and gets the terminal back that the program left in its group."""
import argparse
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from console_board import Checker, ConsoleBoard  # noqa: E402
from pnglib import panel_complaints, wait_for_png  # noqa: E402

PROMPT = b">>> "

CODE = r'''
import board, displayio, fourwire, epaperdisplay
displayio.release_displays()
bus = fourwire.FourWire(board.SPI(), command=board.GP20, chip_select=board.GP17, baudrate=4000000)
start = bytearray([0x12, 0x80, 5, 0x11, 0x01, 0x03, 0x01, 0x03, 0x27, 0x01, 0x00, 0x3C, 0x01, 0x05,
                   0x21, 0x02, 0x00, 0x80, 0x22, 0x01, 0xF7])
stop = bytearray([0x10, 0x01, 0x01])
d = epaperdisplay.EPaperDisplay(bus, start, stop, width=128, height=296, ram_width=128, ram_height=296,
    set_column_window_command=0x44, set_row_window_command=0x45, set_current_column_command=0x4E,
    set_current_row_command=0x4F, write_black_ram_command=0x24, write_color_ram_command=0x26,
    highlight_color=0xFF0000, refresh_display_command=bytearray([0x20, 0x00]), busy_pin=board.GP21,
    seconds_per_frame=0.5, address_little_endian=True)
bmp = displayio.Bitmap(128, 296, 2)
pal = displayio.Palette(2)
pal[0] = 0xFFFFFF
pal[1] = 0x000000
for x in range(0, 64):
    for y in range(0, 100):
        bmp[x, y] = 1
g = displayio.Group()
g.append(displayio.TileGrid(bmp, pixel_shader=pal))
d.root_group = g
d.refresh()
# The program's copies of the sequences are scribbled over as it ends.
start[:] = bytes(len(start))
stop[:] = b"\xAA" * len(stop)
print("started", d.busy)
'''


SHARP_CODE = r'''
import board, displayio, framebufferio, sharpdisplay
displayio.release_displays()
fb = sharpdisplay.SharpMemoryFramebuffer(board.SPI(), board.GP22, 144, 168)
d = framebufferio.FramebufferDisplay(fb, auto_refresh=False)
print("made", d.width)
# The supervisor's terminal left inside one of the program's groups.
terminal = d.root_group
d.root_group = None
held = displayio.Group()
held.append(terminal)
d.root_group = held
'''


def black_bar_shown(w, h, rows):
    if (w, h) != (144, 168):
        return False
    return rows[50][30][:3] == (0, 0, 0) and rows[100][30][:3] == (255, 255, 255)


def sharp_case(kestrel, tmp, c):
    wiring = os.path.join(tmp, "wiring-sharp.yaml")
    png = os.path.join(tmp, "sharp.png")
    with open(wiring, "w") as f:
        f.write("parts:\n  - {type: display, model: sharp144x168, cs: GP22}\n")
    b = ConsoleBoard(kestrel, files={"code.py": SHARP_CODE}, args=("--wiring", wiring, "--display-png", png))
    try:
        first = (b.read_until(b"Code done running.") or b"").decode(errors="replace")
        c.check("made 144" in first and "Traceback" not in first, "the program makes the framebuffer display",
                first[-400:])
        enter_repl(b, c, " (sharp)")
        repl_line(b, "import supervisor, displayio")
        r = repl_line(b, "d = supervisor.runtime.display; print(type(d).__name__, d.auto_refresh)",
                      "FramebufferDisplay True")
        c.check(r is not None, "the framebuffer display survives with auto refresh on", r)
        r = repl_line(b, "print('terminal', d.root_group is not None)", "terminal True")
        c.check(r is not None, "the terminal comes back from the program's group (sharp)", r)
        repl_line(b, "bm = displayio.Bitmap(144, 168, 2); pal = displayio.Palette(2); pal[0] = 0xFFFFFF")
        repl_line(b, "pal[1] = 0; exec('for x in range(10, 60):\\n for y in range(40, 60):\\n  bm[x, y] = 1')")
        repl_line(b, "g = displayio.Group(); g.append(displayio.TileGrid(bm, pixel_shader=pal)); d.root_group = g")
        c.check(wait_for_png(png, black_bar_shown), "auto refresh draws the REPL's group on the memory LCD")
        r = repl_line(b, "displayio.release_displays(); print(supervisor.runtime.display)", "None")
        c.check(r is not None, "release_displays empties the slots (sharp)", r)
    finally:
        err = b.close()
    complaints = panel_complaints(err)
    c.check(not complaints, "the memory LCD model took every byte", complaints[:5])


def terminal_shown(w, h, rows):
    # The terminal's dark background where the program's scene was white.
    if (w, h) != (128, 296):
        return False
    return rows[50][100][:3] == (0, 0, 0) and rows[150][100][:3] == (0, 0, 0)


def red_block_shown(w, h, rows):
    if (w, h) != (128, 296):
        return False
    return rows[150][80][:3] == (255, 0, 0) and rows[10][10][:3] == (255, 255, 255)


def enter_repl(b, c, which=""):
    """After the program: the press-any-key prompt, a key, the REPL prompt."""
    c.check(b.read_until(b"Press any key") is not None, "press-any-key prompt" + which)
    b.write(b"\r")
    c.check(b.read_until(PROMPT) is not None, "REPL prompt" + which)


def repl_line(b, line, expect=None, limit=20):
    b.write(line.encode() + b"\r")
    got = b.read_until(PROMPT, limit=limit)
    text = (got or b"").decode(errors="replace")
    if expect is not None and expect not in text:
        return None
    return text


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--kestrel", required=True)
    args = ap.parse_args()
    c = Checker()
    with tempfile.TemporaryDirectory() as tmp:
        wiring = os.path.join(tmp, "wiring.yaml")
        png = os.path.join(tmp, "panel.png")
        with open(wiring, "w") as f:
            f.write("parts:\n  - {type: display, model: epd128x296, cs: GP17, dc: GP20, busy: GP21, "
                    "refresh_ms: 400}\n")
        b = ConsoleBoard(args.kestrel, files={"code.py": CODE}, args=("--wiring", wiring, "--display-png", png))
        err = ""
        try:
            first = (b.read_until(b"Code done running.") or b"").decode(errors="replace")
            c.check("started True" in first and "Traceback" not in first, "the program starts an update",
                    first[-400:])
            # While the board waits for a key, the panel gets the terminal
            # once its minimum refresh time has passed.
            c.check(wait_for_png(png, terminal_shown), "the wait after the program draws the terminal")
            enter_repl(b, c)
            repl_line(b, "import supervisor, displayio, time, gc")
            r = repl_line(b, "d = supervisor.runtime.display; print(type(d).__name__, d.width, d.height)",
                          "EPaperDisplay 128 296")
            c.check(r is not None, "the e-paper display survives into the REPL", r)
            r = repl_line(b, "exec('while d.busy:\\n pass'); print('idle', d.busy)", "idle False")
            c.check(r is not None, "the program's update finishes", r)
            # Overwrite the old heap, then draw again: start and refresh
            # sequences come from the display's copies.
            repl_line(b, "junk = [bytes([0x55]) * 200 for i in range(40)]; del junk")
            repl_line(b, "bm = displayio.Bitmap(128, 296, 2); pal = displayio.Palette(2); pal[0] = 0xFFFFFF")
            repl_line(b, "pal[1] = 0xFF0000; bm.fill(0)")
            repl_line(b, "exec('for y in range(120, 200):\\n for x in range(64, 128):\\n  bm[x, y] = 1')")
            repl_line(b, "g = displayio.Group(); g.append(displayio.TileGrid(bm, pixel_shader=pal)); gc.collect()")
            r = repl_line(b, "time.sleep(d.time_to_refresh); d.root_group = g; d.refresh(); print('refreshed')",
                          "refreshed")
            c.check(r is not None, "the REPL refreshes the display", r)
            r = repl_line(b, "exec('while d.busy:\\n pass'); print('idle again')", "idle again")
            c.check(r is not None, "the REPL's update finishes", r)
            c.check(wait_for_png(png, red_block_shown), "the panel shows the REPL's picture")
            r = repl_line(b, "displayio.release_displays(); print(supervisor.runtime.display)", "None")
            c.check(r is not None, "release_displays empties the slot", r)
        finally:
            err = b.close()
        complaints = panel_complaints(err)
        c.check(not complaints, "the panel model took every byte", complaints[:5])
        sharp_case(args.kestrel, tmp, c)
    return c.done()


if __name__ == "__main__":
    sys.exit(main())
