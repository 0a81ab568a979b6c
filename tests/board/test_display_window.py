#!/usr/bin/env python3
"""--window: the board runs with the panels in a window (SDL's dummy video
driver here, so no desktop is needed) and quits cleanly on Ctrl-]; without
any display to open a window on, the simulator says so in one line and
exits with status 2 before the board starts."""
import argparse
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from console_board import Checker, ConsoleBoard, run_until_done  # noqa: E402

WIRING = "parts:\n  - {type: display, model: tft240x240, cs: GP17, dc: GP20}\n"

CODE = r'''
import board, displayio, fourwire, busdisplay
bus = fourwire.FourWire(board.SPI(), command=board.GP20, chip_select=board.GP17)
init = bytes([0x01, 0x80, 150, 0x11, 0x80, 255, 0x3A, 0x81, 0x55, 10, 0x29, 0x80, 10])
display = busdisplay.BusDisplay(bus, init, width=240, height=240)
bitmap = displayio.Bitmap(240, 240, 1)
palette = displayio.Palette(1)
palette[0] = 0x00FF00
group = displayio.Group()
group.append(displayio.TileGrid(bitmap, pixel_shader=palette))
display.root_group = group
display.refresh()
print("drawn in window")
'''

NO_DISPLAY = ("DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--kestrel", required=True)
    k = ap.parse_args().kestrel
    c = Checker()
    with tempfile.TemporaryDirectory() as tmp:
        wiring = os.path.join(tmp, "wiring.yaml")
        with open(wiring, "w") as f:
            f.write(WIRING)
        dummy = {"SDL_VIDEODRIVER": "dummy"}
        empty = os.path.join(tmp, "empty.py")
        open(empty, "w").close()
        probe = subprocess.run([k, "--window", "--log", os.devnull, "run", empty], env=dict(os.environ, **dummy),
                               capture_output=True, stdin=subprocess.DEVNULL, timeout=60)
        if b"built without SDL2" in probe.stderr:
            print("skipped: this kestrel was built without SDL2")
            return 0

        status, out, _ = run_until_done(k, {"code.py": CODE}, args=("--window", "--wiring", wiring), env=dummy)
        c.check(status == 0 and b"drawn in window" in out, "a run with --window under the dummy driver",
                (status, out[-300:]))

        b = ConsoleBoard(k, files={"code.py": CODE}, args=("--window", "--wiring", wiring), env=dummy)
        try:
            c.check(b.read_until(b"Press any key") is not None, "board waits at the prompt with the window open")
            b.write(b"\x1d")
            try:
                b.proc.wait(timeout=30)
            except subprocess.TimeoutExpired:
                pass
            c.check(b.proc.returncode == 0, "Ctrl-] quits the simulator cleanly", b.proc.returncode)
        finally:
            err = b.close()
        c.check("kestrel:" not in err.replace("kestrel: console on", ""), "no complaint on stderr", err[-300:])

        env = {k2: v for k2, v in os.environ.items() if k2 not in NO_DISPLAY}
        r = subprocess.run([k, "--window", "--until-done", "--log", os.devnull], cwd=tmp, env=env,
                           capture_output=True, stdin=subprocess.DEVNULL, timeout=60)
        lines = r.stderr.decode(errors="replace").strip().splitlines()
        c.check(r.returncode == 2, "no display: exit status 2", (r.returncode, lines))
        c.check(len(lines) == 1 and lines[0].startswith("kestrel: --window:") and "display" in lines[0],
                "no display: one clear line", lines)
    return c.done()


if __name__ == "__main__":
    sys.exit(main())
