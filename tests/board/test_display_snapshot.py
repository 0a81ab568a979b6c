#!/usr/bin/env python3
"""The control socket's `snapshot PANEL FILE`: a PNG of one panel as of its
last refresh, named by index or by name, while the program runs; bad
requests get an error line and the board keeps going."""
import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from console_board import Checker  # noqa: E402
from hwlib import PRELUDE, HwBoard, wait_step  # noqa: E402
from pnglib import read_png  # noqa: E402

WIRING = """
parts:
  - {type: display, model: tft240x240, cs: GP17, dc: GP20}
  - {type: button, pin: GP2, name: go}
"""

CODE = PRELUDE + r'''
import displayio, fourwire, busdisplay
go = digitalio.DigitalInOut(board.GP2)
go.switch_to_input(pull=digitalio.Pull.UP)
bus = fourwire.FourWire(board.SPI(), command=board.GP20, chip_select=board.GP17)
init = bytes([0x01, 0x80, 150, 0x11, 0x80, 255, 0x3A, 0x81, 0x55, 10, 0x29, 0x80, 10])
display = busdisplay.BusDisplay(bus, init, width=240, height=240, auto_refresh=False)
bitmap = displayio.Bitmap(240, 240, 2)
palette = displayio.Palette(2)
palette[0] = 0x0000FF
palette[1] = 0xFFFF00
for x in range(100):
    bitmap[x, 10] = 1
group = displayio.Group()
group.append(displayio.TileGrid(bitmap, pixel_shader=palette))
display.root_group = group
display.refresh()
step()                                   # 1: the test takes its snapshots
until(lambda: not go.value)
print("done")
'''


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--kestrel", required=True)
    k = ap.parse_args().kestrel
    c = Checker()
    hw = HwBoard(k, {"code.py": CODE}, WIRING)
    try:
        c.check(wait_step(hw.control, 1), "program reached its picture")
        for which in ("0", "tft240x240#0"):
            path = os.path.join(hw.dir, "snap %s.png" % which.replace("#", "_"))
            reply = hw.control("snapshot %s %s" % (which, path))
            c.check(reply == "ok", "snapshot by %s" % which, reply)
            try:
                w, h, rows = read_png(path)
            except (OSError, ValueError) as e:
                c.check(False, "snapshot by %s is a PNG" % which, str(e))
                continue
            c.check((w, h) == (240, 240), "snapshot size", (w, h))
            c.check(rows[10][50] == (255, 255, 0) and rows[10][150] == (0, 0, 255) and rows[200][50] == (0, 0, 255),
                    "snapshot pixels", (rows[10][50], rows[10][150], rows[200][50]))
        for line, what in (("snapshot 7 /tmp/never.png", "no such panel index"),
                           ("snapshot nosuch /tmp/never.png", "no such panel name"),
                           ("snapshot 0", "file name missing"),
                           ("snapshot 0 /nonexistent-dir/x.png", "unwritable path")):
            reply = hw.control(line)
            c.check(reply.startswith("error "), what, reply)
        c.check(hw.control("ping") == "ok pong", "control socket still answers")
        hw.control("press go")
        status, out, err = hw.finish()
        c.check(status == 0 and "done" in out, "program ends normally", (status, out[-300:], err[-300:]))
    finally:
        if hw.proc.poll() is None:
            hw.proc.kill()
    return c.done()


if __name__ == "__main__":
    sys.exit(main())
