#!/usr/bin/env python3
"""A display made by one program outlives it: its bus and pins stay in use,
the panel is refreshed after the program's end (with the supervisor's
terminal, that becomes the root group; without one, what the program changed
last is sent and its picture stays), auto refresh goes on in the REPL, the
collector keeps the root group the REPL set, and displayio.release_displays()
frees the slot and the pins so that the next program can make the display
again. Checked in the panel's PNG."""
import argparse
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from console_board import Checker, ConsoleBoard  # noqa: E402
from pnglib import read_png  # noqa: E402

PROMPT = b">>> "

MAKE = r'''
import board, displayio, fourwire, busdisplay
displayio.release_displays()
bus = fourwire.FourWire(board.SPI(), command=board.GP20, chip_select=board.GP17)
init = bytes([0x01, 0x80, 150, 0x11, 0x80, 255, 0x3A, 0x81, 0x55, 10, 0x29, 0x80, 10])
display = busdisplay.BusDisplay(bus, init, width=240, height=240, auto_refresh=False)
def solid(rgb):
    bitmap = displayio.Bitmap(240, 240, 1)
    palette = displayio.Palette(1)
    palette[0] = rgb
    g = displayio.Group()
    g.append(displayio.TileGrid(bitmap, pixel_shader=palette))
    return g, palette
'''

# The program shows red, then turns it green without refreshing: the end
# of the program sends that last change.
CODE = MAKE + r'''
group, palette = solid(0xFF0000)
display.root_group = group
display.refresh()
palette[0] = 0x00FF00
print("shown", display.width)
'''

COLOURS = {"red": (255, 0, 0), "green": (0, 255, 0), "blue": (0, 0, 255), "white": (255, 255, 255)}


def mostly_black(png):
    try:
        _, _, rows = read_png(png)
    except (OSError, ValueError):
        return False
    dark = sum(1 for y in range(0, 240, 8) for x in range(0, 240, 8) if max(rows[y][x]) < 40)
    return dark > 0.8 * 30 * 30


def some_text(png):
    try:
        _, _, rows = read_png(png)
    except (OSError, ValueError):
        return False
    return sum(1 for row in rows for p in row if min(p) > 200) > 50


def wait_after_end(png, terminal, limit=30.0):
    """The panel after the program's end: the terminal (mostly black, with
    the supervisor's messages in white) or the program's last picture."""
    end = time.monotonic() + limit
    while time.monotonic() < end:
        if (mostly_black(png) and some_text(png)) if terminal else close(centre(png), "green"):
            return True
        time.sleep(0.05)
    return False


def has_terminal(kestrel, tmp):
    prog = os.path.join(tmp, "probe.py")
    with open(prog, "w") as f:
        f.write("import displayio\nprint(hasattr(displayio, 'KESTREL_TERMINAL'))\n")
    r = subprocess.run([kestrel, "--log", os.devnull, "run", prog], capture_output=True, timeout=60)
    return b"True" in r.stdout


def centre(png):
    try:
        _, _, rows = read_png(png)
    except (OSError, ValueError):
        return None
    return tuple(rows[120][120])


def close(rgb, name):
    return rgb is not None and all(abs(a - b) <= 15 for a, b in zip(rgb, COLOURS[name]))


def wait_colour(png, name, limit=30.0):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        if close(centre(png), name):
            return True
        time.sleep(0.05)
    return False


def repl_line(b, line, expect=None, limit=20):
    """Types one line; returns what came before the next prompt."""
    b.write(line.encode() + b"\r")
    got = b.read_until(PROMPT, limit=limit)
    text = (got or b"").decode(errors="replace")
    if expect is not None and expect not in text:
        return None
    return text


OLED = r'''
import board, displayio, i2cdisplaybus, busdisplay
displayio.release_displays()
bus = i2cdisplaybus.I2CDisplayBus(board.I2C(), device_address=0x3C, reset=board.GP9)
init = bytes([0xAE, 0, 0x20, 1, 0x00, 0xA8, 1, 31, 0x8D, 1, 0x14, 0xAF, 0])
display = busdisplay.BusDisplay(bus, init, width=128, height=32, color_depth=1, grayscale=True,
                                pixels_in_byte_share_row=False, set_column_command=0x21, set_row_command=0x22,
                                data_as_commands=True, single_byte_bounds=True)
bitmap = displayio.Bitmap(128, 32, 2)
bitmap.fill(1)
palette = displayio.Palette(2)
palette[1] = 0xFFFFFF
group = displayio.Group()
group.append(displayio.TileGrid(bitmap, pixel_shader=palette))
display.root_group = group
display.refresh()
print("oled lit")
'''


def lit_fraction(png):
    try:
        w, h, rows = read_png(png)
    except (OSError, ValueError):
        return None
    return sum(1 for row in rows for p in row if min(p) > 128) / float(w * h)


def wait_lit(png, cond, limit=30.0):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        f = lit_fraction(png)
        if f is not None and cond(f):
            return True
        time.sleep(0.05)
    return False


def check_oled(kestrel, tmp, terminal, c):
    """The same across runs for an OLED on I2C with a reset line."""
    wiring = os.path.join(tmp, "oled.yaml")
    png = os.path.join(tmp, "oled.png")
    with open(wiring, "w") as f:
        f.write("parts:\n  - {type: display, model: oled128x32, bus: I2C0, address: 0x3C}\n")
    b = ConsoleBoard(kestrel, files={"code.py": OLED}, args=("--wiring", wiring, "--display-png", png))
    try:
        out = b.read_until(b"Code done running.")
        c.check(out is not None and b"oled lit" in out and b"Traceback" not in out, "OLED program", out)
        c.check(wait_lit(png, lambda f: f > 0.99), "the OLED shows the program's picture", lit_fraction(png))
        if terminal:
            # After the end the terminal's text: some pixels lit, most dark.
            c.check(wait_lit(png, lambda f: 0.0 < f < 0.5), "the OLED shows the terminal after the end",
                    lit_fraction(png))
        b.read_until(b"Press any key")
        b.write(b"\r")
        c.check(b.read_until(PROMPT) is not None, "REPL prompt (OLED)")
        repl_line(b, "import board, digitalio, displayio, supervisor")
        r = repl_line(b, "exec('try:\\n digitalio.DigitalInOut(board.GP9)\\nexcept ValueError:\\n print(2*2)')",
                      "4\r\n")
        c.check(r is not None, "the I2C bus's reset line stays claimed after the run")
        r = repl_line(b, "displayio.release_displays(); p = digitalio.DigitalInOut(board.GP9); p.deinit(); "
                         "print(supervisor.runtime.display)", "None")
        c.check(r is not None and "Error" not in r, "release_displays frees the reset line", r)
    finally:
        b.close()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--kestrel", required=True)
    args = ap.parse_args()
    c = Checker()
    with tempfile.TemporaryDirectory() as tmp:
        wiring = os.path.join(tmp, "wiring.yaml")
        png = os.path.join(tmp, "panel.png")
        with open(wiring, "w") as f:
            f.write("parts:\n  - {type: display, model: tft240x240, cs: GP17, dc: GP20}\n")
        terminal = has_terminal(args.kestrel, tmp)
        b = ConsoleBoard(args.kestrel, files={"code.py": CODE}, args=("--wiring", wiring, "--display-png", png))
        try:
            first = b.read_until(b"Code done running.")
            first = (first or b"").decode(errors="replace")
            c.check("shown 240" in first and "Traceback" not in first, "first run shows the display", first[-400:])
            c.check(wait_after_end(png, terminal), "the panel is refreshed after the program's end", centre(png))
            c.check(b.read_until(b"Press any key") is not None, "press-any-key prompt")

            # Into the REPL: the display is still there, primary, with its
            # pins held by the bus.
            b.write(b"\r")
            c.check(b.read_until(PROMPT) is not None, "REPL prompt")
            r = repl_line(b, "import supervisor, displayio, board, digitalio, gc")
            r = repl_line(b, "d = supervisor.runtime.display; print(type(d).__name__, d.width, d.auto_refresh)",
                          "BusDisplay 240 True")
            c.check(r is not None, "the display survives into the REPL with auto refresh on")
            r = repl_line(b, "exec('try:\\n digitalio.DigitalInOut(board.GP20)\\nexcept ValueError:\\n print(1+1)')",
                          "2\r\n")
            c.check(r is not None, "the data/command pin stays claimed by the bus after the run")

            # A root group set in the REPL is drawn by auto refresh alone,
            # and survives a collection (the display slot is a root).
            repl_line(b, "bm = displayio.Bitmap(240, 240, 1); pal = displayio.Palette(1); pal[0] = 0x0000FF")
            repl_line(b, "g = displayio.Group(); g.append(displayio.TileGrid(bm, pixel_shader=pal))")
            repl_line(b, "d.root_group = g; del g, bm; gc.collect()")
            c.check(wait_colour(png, "blue"), "auto refresh draws the REPL's group", centre(png))
            repl_line(b, "x = [bytearray(100) for i in range(50)]; del x; gc.collect(); pal[0] = 0xFFFFFF")
            c.check(wait_colour(png, "white"), "the collected root group still refreshes", centre(png))

            if terminal:
                # The terminal group put inside one of the REPL's groups is
                # free again once that heap is gone, and comes back after the
                # next program.
                r = repl_line(b, "t = displayio.Group(x=30); t.append(displayio.KESTREL_TERMINAL); d.root_group = t")
                c.check(r is not None and "Error" not in r, "the terminal group goes into a group of the REPL's", r)

            # release_displays frees the slot and the pins at once.
            r = repl_line(b, "displayio.release_displays(); print(supervisor.runtime.display)", "None")
            c.check(r is not None, "release_displays empties the slot")
            r = repl_line(b, "p = digitalio.DigitalInOut(board.GP20); p.deinit(); print('pin free')", "pin free")
            c.check(r is not None, "release_displays frees the bus's pins", r)

            # Ctrl-D: the program runs again and makes the display again on
            # the same bus and pins (after its own release_displays).
            b.write(b"\x04")
            second = b.read_until(b"Code done running.")
            second = (second or b"").decode(errors="replace")
            c.check("shown 240" in second and "Traceback" not in second, "second run makes it again", second[-400:])
            c.check(wait_after_end(png, terminal), "second run's display after its end", centre(png))

            # Without release_displays, a second display in the next run is
            # refused: the slot is taken by the one that survived.
            b.read_until(b"Press any key")
            b.write(b"\r")
            b.read_until(PROMPT)
            repl_line(b, "import fourwire, board")
            r = repl_line(b, "exec('try:\\n fourwire.FourWire(board.SPI(), command=board.GP21)\\n"
                             "except RuntimeError:\\n print(2+1)')", "3\r\n")
            c.check(r is not None, "the surviving bus occupies the bus slot")
        finally:
            b.close()
        check_oled(args.kestrel, tmp, terminal, c)
    return c.done()


if __name__ == "__main__":
    sys.exit(main())
