#!/usr/bin/env python3
"""The hardware modules on the simulated board with parts attached: buttons
and pulls, an LED seen through the control socket, I2C and SPI parts, UARTs,
the encoder, non-volatile memory across a reboot and an SD card volume."""
import argparse
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from console_board import Checker  # noqa: E402
from hwlib import PRELUDE, HwBoard, wait_step  # noqa: E402

WIRING = """
parts:
  - {type: button, pin: GP2, name: low_button}
  - {type: button, pin: GP3, active: high, name: high_button}
  - {type: led, pin: GP15}
  - {type: encoder, pin_a: GP6, pin_b: GP7, name: knob}
  - {type: eeprom, bus: I2C0, address: 0x50, size: 256, page: 8}
  - {type: sensor, bus: I2C0, address: 0x44, registers: {0x0F: 0x33, 0x10: 0x44, 0xFF: 0x99}}
  - {type: sensor, bus: I2C1, address: 0x20, stretch: true}
  - {type: spi_loopback, cs: GP17}
  - {type: uart_loopback}
"""

DIGITAL = PRELUDE + """
low = digitalio.DigitalInOut(board.GP2)
low.switch_to_input(pull=digitalio.Pull.UP)
high = digitalio.DigitalInOut(board.GP3)
high.switch_to_input(pull=digitalio.Pull.DOWN)
print("released", low.value, high.value)
step()                                   # 1: the test presses both
until(lambda: not low.value and high.value)
print("pressed", low.value, high.value)
# A part's drive beats the chip's pull resistors.
low.pull = digitalio.Pull.DOWN
high.pull = digitalio.Pull.UP
print("pressed, other pulls", low.value, high.value)
low.pull = digitalio.Pull.UP
high.pull = digitalio.Pull.DOWN
step()                                   # 2: the test releases both
until(lambda: low.value and not high.value)
print("released again", low.value, high.value)

led = digitalio.DigitalInOut(board.GP15)
led.switch_to_output(False)
for i in range(3):
    led.value = True
    t = time.monotonic() + 0.03
    until(lambda: time.monotonic() >= t)
    led.value = False
    t = time.monotonic() + 0.03
    until(lambda: time.monotonic() >= t)
# Open drain releases the line: the LED's line then follows the pull.
led.switch_to_output(True, drive_mode=digitalio.DriveMode.OPEN_DRAIN)
step()                                   # 3: the test reads the LED line

import rotaryio
enc = rotaryio.IncrementalEncoder(board.GP6, board.GP7)
step()                                   # 4: three detents forwards
until(lambda: enc.position == 3)
print("forwards", enc.position)
step()                                   # 5: one detent back
until(lambda: enc.position == 2)
print("backwards", enc.position)
enc.divisor = 2
step()                                   # 6: four single transitions forwards
until(lambda: enc.position == 4)
print("divisor 2", enc.position, enc.divisor)
enc.deinit()
step()                                   # 7: turning a released encoder changes nothing
print("end")
"""

BUSES = """
import board, busio, digitalio
from brindle_bus_device import I2CDevice, SPIDevice
i2c = board.I2C()
while not i2c.try_lock():
    pass
print("scan", [hex(a) for a in i2c.scan()])
regs = bytearray(2)
i2c.writeto_then_readfrom(0x44, bytes([0x0F]), regs)
print("registers", [hex(b) for b in regs])
i2c.writeto(0x44, bytes([0x20, 1, 2, 3]))
got = bytearray(5)
i2c.writeto_then_readfrom(0x44, b"\\x1f\\x20", got, out_start=1, in_end=3)
print("written registers", list(got))
try:
    i2c.writeto(0x45, b"x")
except OSError as e:
    print("no device", e.args[0])
i2c.unlock()

eeprom = I2CDevice(i2c, 0x50)
with eeprom:
    eeprom.write(bytes([0x10]) + b"kestrel")
    back = bytearray(7)
    eeprom.write_then_readinto(bytes([0x10]), back)
    print("eeprom", back)
    # A write runs past its 8-byte page and wraps to the page's start.
    eeprom.write(bytes([0x1E]) + b"ABCD")
    page = bytearray(8)
    eeprom.write_then_readinto(bytes([0x18]), page)
    print("page wrap", page)
try:
    I2CDevice(i2c, 0x51)
except ValueError as e:
    print("probe", e)

i2c1 = board.I2C1()
i2c1.try_lock()
try:
    i2c1.writeto(0x20, b"\\x00")
except OSError as e:
    print("stretching device", e.args[0])
i2c1.unlock()

spi = board.SPI()
cs = digitalio.DigitalInOut(board.GP17)
dev = SPIDevice(spi, cs, baudrate=4000000)
with dev as bus:
    out = bytearray(b"loopback")
    back = bytearray(8)
    bus.write_readinto(out, back)
print("spi selected", back)
spi.try_lock()
back = bytearray(4)
spi.write_readinto(b"abcd", back)
spi.unlock()
print("spi not selected", back)

uart = board.UART()
uart.timeout = 0.2
uart.write(b"echo line\\n")
print("uart waiting", uart.in_waiting)
print("uart", uart.readline(), uart.read(4), uart.in_waiting)
# The receive queue holds 128 bytes; the rest is dropped until one is read.
uart.write(bytes(200))
print("queued", uart.in_waiting, len(uart.read(300)))
uart.write(b"after\\n")
print("after overflow", uart.readline())
"""


def check_digital(k, c):
    b = HwBoard(k, {"code.py": DIGITAL}, WIRING)
    ctl = b.control
    c.check(wait_step(ctl, 1), "program reached step 1")
    c.check(ctl("press low_button") == "ok" and ctl("press high_button") == "ok", "press buttons")
    c.check(wait_step(ctl, 2), "program saw the presses")
    c.check(ctl("release low_button") == "ok" and ctl("release GP3") == "ok", "release buttons (by name or pin)")
    c.check(wait_step(ctl, 3), "program saw the release and blinked")
    hist = ctl("history GP15").split()
    c.check(hist[0] == "ok", "history reply", hist)
    events = [tuple(int(x) for x in e.split(":")) for e in hist[1:]]
    levels = [lv for _, lv in events]
    c.check(levels[:6] == [1, 0, 1, 0, 1, 0], "blink pattern", levels)
    times = [t for t, _ in events]
    c.check(all(b2 > a for a, b2 in zip(times, times[1:])), "timestamps increase", times)
    gaps = [b2 - a for a, b2 in zip(times[:6], times[1:6])]
    c.check(all(25000 <= g <= 5000000 for g in gaps), "gaps of about 30 ms (in microseconds)", gaps)
    c.check(ctl("get GP15") == "ok 0", "an open-drain output released with no pull floats low", ctl("get GP15"))
    c.check(wait_step(ctl, 4), "encoder made")
    c.check(ctl("turn knob 3") == "ok", "turn forwards")
    c.check(wait_step(ctl, 5), "encoder forwards seen")
    c.check(ctl("turn -1") == "ok", "turn backwards")
    c.check(wait_step(ctl, 6), "encoder backwards seen")
    c.check(ctl("step knob 4") == "ok", "single transitions")
    c.check(wait_step(ctl, 7), "divisor seen")
    c.check(ctl("turn knob 2") == "ok", "turn after deinit")
    c.check(ctl("frobnicate") .startswith("error"), "unknown command gives an error line")
    c.check(ctl("set GP99 1").startswith("error"), "unknown pin gives an error line")
    rc, out, err = b.finish()
    c.check(rc == 0, "digital program ends well", (rc, out, err))
    for line in ["released True False", "pressed False True", "pressed, other pulls False True",
                 "released again True False", "forwards 3", "backwards 2", "divisor 2 4 2", "end"]:
        c.check(line + "\n" in out, "digital: " + line, out)


def check_buses(k, c):
    b = HwBoard(k, {"code.py": BUSES}, WIRING)
    rc, out, err = b.finish()
    c.check(rc == 0, "bus program ends well", (rc, out, err))
    expected = [
        "scan ['0x44', '0x50']",
        "registers ['0x33', '0x44']",
        "written registers [1, 2, 3, 0, 0]",
        "no device 5",
        "eeprom bytearray(b'kestrel')",
        "page wrap bytearray(b'CDl\\xff\\xff\\xff' + ",  # replaced below
        "probe No I2C device at address: 0x51",
        "stretching device 16",
        "spi selected bytearray(b'loopback')",
        "spi not selected bytearray(b'\\xff\\xff\\xff\\xff')",
        "uart waiting 10",
        "uart b'echo line\\n' b'' 0",
        "queued 128 128",
        "after overflow b'after\\n'",
    ]
    # Page 0x18..0x1F held 0xFF except what was written: 'AB' at 0x1E-0x1F,
    # 'CD' wrapped to 0x18-0x19; 'kestrel' ended at 0x16.
    expected[5] = "page wrap bytearray(b'CD\\xff\\xff\\xff\\xff" + "AB')"
    for line in expected:
        c.check(line + "\n" in out, "buses: " + line, out)


def check_uart_peers(k, c):
    # A pseudo-terminal on UART0: bytes typed there arrive in Python.
    code = ("import board\nu = board.UART()\nline = u.readline()\n"
            "u.write(b'got ' + line)\nprint('read', line)\n")
    wiring = "parts:\n  - {type: uart_pty, link: uart0}\n"
    b = HwBoard(k, {"code.py": code}, wiring)
    link = os.path.join(b.dir, "uart0")
    fd = None
    for _ in range(6000):
        if os.path.exists(link):
            break
        if b.proc.poll() is not None:
            break
        os.sched_yield()
    try:
        import tty
        fd = os.open(link, os.O_RDWR | os.O_NOCTTY)
        tty.setraw(fd)
        os.write(fd, b"hello pty\n")
        got = b""
        import select
        while b"\n" not in got:
            r, _, _ = select.select([fd], [], [], 60)
            if not r:
                break
            got += os.read(fd, 100)
        c.check(got == b"got hello pty\n", "reply on the pseudo-terminal", got)
    except OSError as e:
        c.check(False, "pseudo-terminal link opens", e)
    finally:
        if fd is not None:
            os.close(fd)
    rc, out, err = b.finish()
    c.check(rc == 0 and "read b'hello pty\\n'\n" in out, "pty program output", (rc, out, err))

    # UART0 on the control socket.
    code = ("import board\nu = board.UART()\nu.write(b'ready')\nu.timeout = 30\n"
            "data = u.read(3)\nu.write(data.upper())\nprint('control', data)\n"
            # Stay until the test has read the answer: the board ends with its program.
            "u.read(1)\n")
    b = HwBoard(k, {"code.py": code}, "parts:\n  - {type: uart_control}\n")
    ctl = b.control
    c.check(ctl("uart-wait 5") == "ok", "board wrote its bytes")
    c.check(ctl("uart-read") == "ok " + b"ready".hex(), "read what the board sent")
    c.check(ctl("uart-send 616263") == "ok", "send bytes to the board")
    c.check(ctl("uart-wait 3") == "ok" and ctl("uart-read") == "ok " + b"ABC".hex(), "board answered")
    ctl("uart-send 00")
    rc, out, err = b.finish()
    c.check(rc == 0 and "control b'abc'\n" in out, "control-UART program output", (rc, out, err))


def check_nvm_reboot(k, c):
    code = ("import microcontroller\nnvm = microcontroller.nvm\n"
            "if nvm[0:4] != b'KSTR':\n"
            "    nvm[0:4] = b'KSTR'\n    nvm[4096 - 1] = 7\n    print('written')\n    microcontroller.reset()\n"
            "print('after reboot', nvm[0:4], nvm[4095], len(nvm))\n")
    b = HwBoard(k, {"code.py": code}, "parts: []\n")
    rc, out, err = b.finish()
    c.check(rc == 0, "nvm program ends well", (rc, out, err))
    c.check("after reboot bytearray(b'KSTR') 7 4096\n" in out, "nvm bytes survive a reboot", out)


def check_control_reset(k, c):
    # The control socket's reset reboots the board: the program runs again, the
    # non-volatile count shows the second boot, and an EEPROM kept in a file
    # still holds what the first boot wrote.
    code = PRELUDE + ("import microcontroller\nfrom brindle_bus_device import I2CDevice\n"
                      "ee = I2CDevice(board.I2C(), 0x50)\nnvm = microcontroller.nvm\n"
                      "n = nvm[8] + 1 if nvm[8] != 255 else 1\nnvm[8] = n\nprint('boot', n)\n"
                      "with ee:\n"
                      "    if n == 1:\n        ee.write(b'\\x00saved')\n"
                      "    got = bytearray(5)\n    ee.write_then_readinto(b'\\x00', got)\n"
                      "print('eeprom', got)\n"
                      "if n == 1:\n    step()\n    until(lambda: False)\n")
    b = HwBoard(k, {"code.py": code}, "parts:\n  - {type: eeprom, address: 0x50, file: eeprom.bin}\n")
    c.check(wait_step(b.control, 1), "first boot reached its wait")
    c.check(b.control("reset") == "ok", "reset acknowledged before the reboot")
    rc, out, err = b.finish()
    c.check(rc == 0 and "boot 1\n" in out and "boot 2\n" in out, "the board rebooted and ran again", (rc, out, err))
    c.check(out.count("eeprom bytearray(b'saved')\n") == 2, "EEPROM contents survive the reboot", out)
    c.check(os.path.getsize(os.path.join(b.dir, "eeprom.bin")) == 256, "EEPROM file holds the chip")


def check_sdcard(k, c, version):
    d = tempfile.mkdtemp(prefix="kestrel-sd-")
    img = os.path.join(d, "card.img")
    with open(img, "wb") as f:
        f.truncate(32 * 1024 * 1024)
    subprocess.run(["mkfs.fat", "-n", "KSDCARD", img], check=True, capture_output=True)
    code = """
import board, os, sdcardio, storage
try:
    sdcardio.SDCard(board.SPI(), board.GP20)
except OSError as e:
    print("no card:", e)
sd = sdcardio.SDCard(board.SPI(), board.GP17)
print("blocks", sd.count())
storage.mount(storage.VfsFat(sd), "/sd")
print("empty", os.listdir("/sd"))
with open("/sd/hello.txt", "w") as f:
    f.write("hello from kestrel\\n")
os.mkdir("/sd/logs")
with open("/sd/logs/data.bin", "wb") as f:
    for i in range(40):
        f.write(bytes([i]) * 512)
print("listing", sorted(os.listdir("/sd")))
with open("/sd/hello.txt") as f:
    print("read", f.read().strip())
storage.umount("/sd")
sd.deinit()
"""
    # One interpreter run (kestrel run) with the card wired; the files it
    # sees outside /sd are the scratch directory's, so /sd must exist there.
    os.mkdir(os.path.join(d, "sd"))
    with open(os.path.join(d, "code.py"), "w") as f:
        f.write(code)
    with open(os.path.join(d, "wiring.yaml"), "w") as f:
        f.write("parts:\n  - {type: sdcard, cs: GP17, image: %s, version: %d}\n" % (img, version))
    r = subprocess.run([k, "--wiring", "wiring.yaml", "run", "code.py"], cwd=d, capture_output=True, timeout=120,
                       stdin=subprocess.DEVNULL)
    rc, out, err = r.returncode, r.stdout.decode(errors="replace"), r.stderr.decode(errors="replace")
    c.check(rc == 0, "sd program ends well, card version %d" % version, (rc, out, err))
    for line in ["no card: no SD card", "blocks 65536", "empty []", "listing ['hello.txt', 'logs']",
                 "read hello from kestrel"]:
        c.check(line + "\n" in out, "sd v%d: %s" % (version, line), out)
    r = subprocess.run(["fsck.fat", "-n", img], capture_output=True)
    c.check(r.returncode == 0, "fsck.fat passes on the card", r.stdout + r.stderr)
    r = subprocess.run(["mtype", "-i", img, "::hello.txt"], capture_output=True)
    c.check(r.stdout == b"hello from kestrel\n", "the file is on the card image", r.stdout)
    r = subprocess.run(["mtype", "-i", img, "::logs/data.bin"], capture_output=True)
    c.check(r.stdout == b"".join(bytes([i]) * 512 for i in range(40)), "the multi-block file is intact")


def check_bad_wiring(k, c):
    d = tempfile.mkdtemp(prefix="kestrel-wiring-")
    cases = [
        ("not yaml", "parts: [\n  {type: led\n", ":"),
        ("not a mapping", "- just\n- a list\n", ":1:"),
        ("parts not a list", "parts: 3\n", ":1:"),
        ("unknown type", "parts:\n  - {type: toaster, pin: GP1}\n", ":2:"),
        ("unknown pin", "parts:\n  - {type: led, pin: GP1}\n  - {type: button, pin: GP40}\n", ":3:"),
        ("pin twice", "parts:\n  - {type: led, pin: GP1}\n  - {type: button, pin: GP1}\n", ":3:"),
        ("bad address", "parts:\n  - {type: eeprom, address: 0x90}\n", ":2:"),
        ("address taken", "parts:\n  - {type: eeprom}\n  - {type: sensor, address: 0x50}\n", ":3:"),
        ("bad register", "parts:\n  - type: sensor\n    address: 0x40\n    registers: {0x100: 1}\n", ":4:"),
        ("missing image", "parts:\n  - {type: sdcard, cs: GP5, image: nothere.img}\n", ":2:"),
        ("unknown setting", "parts:\n  - {type: led, pin: GP1, colour: red}\n", ":2:"),
        ("two UART parts", "parts:\n  - {type: uart_loopback}\n  - {type: uart_control}\n", ":3:"),
        ("EEPROM file of another size", "parts:\n  - type: eeprom\n    file: short.bin\n", ":3:"),
        ("bad encoder", "parts:\n  - {type: encoder, pin_a: GP1}\n", ":2:"),
    ]
    with open(os.path.join(d, "short.bin"), "wb") as f:
        f.write(bytes(10))
    for what, text, where in cases:
        path = os.path.join(d, "w.yaml")
        with open(path, "w") as f:
            f.write(text)
        r = subprocess.run([k, "--wiring", path, "--until-done"], cwd=d, capture_output=True, timeout=60,
                           stdin=subprocess.DEVNULL)
        err = r.stderr.decode().strip()
        c.check(r.returncode != 0, what + ": non-zero exit", (r.returncode, err))
        c.check(len(err.splitlines()) == 1 and "w.yaml" + where in err, what + ": one line naming the line", err)
        c.check(not os.path.exists(os.path.join(d, "kestrel-flash.bin")), what + ": board not started")
    r = subprocess.run([k, "--wiring", os.path.join(d, "none.yaml"), "--until-done"], cwd=d, capture_output=True,
                       timeout=60, stdin=subprocess.DEVNULL)
    c.check(r.returncode != 0 and b"none.yaml" in r.stderr, "missing wiring file", r.stderr)
    r = subprocess.run([k, "--control", "/no/such/dir/ctl.sock", "--until-done"], cwd=d, capture_output=True,
                       timeout=60, stdin=subprocess.DEVNULL)
    c.check(r.returncode != 0 and len(r.stderr.decode().strip().splitlines()) == 1, "bad control path", r.stderr)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--kestrel", required=True)
    k = os.path.abspath(ap.parse_args().kestrel)
    c = Checker()
    check_bad_wiring(k, c)
    check_digital(k, c)
    check_buses(k, c)
    check_uart_peers(k, c)
    check_nvm_reboot(k, c)
    check_control_reset(k, c)
    # A high-capacity card (block addresses) and a first-version card (byte
    # addresses, CMD55 before every ACMD41).
    check_sdcard(k, c, 2)
    check_sdcard(k, c, 1)
    return c.done()


if __name__ == "__main__":
    sys.exit(main())
