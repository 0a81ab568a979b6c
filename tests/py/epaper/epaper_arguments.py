# EPaperDisplay argument checks: each refused construction raises the named
# error and leaves the display slot free for the next attempt.
import board, displayio, fourwire, epaperdisplay

displayio.release_displays()
bus = fourwire.FourWire(board.SPI(), command=board.GP20, chip_select=board.GP17)
start = bytes([0x12, 0x80, 0x01, 0x11, 0x01, 0x03])
stop = bytes([0x10, 0x01, 0x01])


def make(**kw):
    args = dict(width=128, height=296, ram_width=128, ram_height=296, write_black_ram_command=0x24,
                refresh_display_command=0x20, refresh_time=0)
    args.update(kw)
    s = args.pop("start", start)
    e = args.pop("stop", stop)
    b = args.pop("bus", bus)
    return epaperdisplay.EPaperDisplay(b, s, e, **args)


cases = [
    ("truncated start", dict(start=bytes([0x12, 0x80]))),
    ("truncated stop", dict(stop=bytes([0x10, 0x02, 0x01]))),
    ("truncated two-byte entry", dict(start=bytes([0x24, 0x80, 0x02, 0xAA, 0xBB]), two_byte_sequence_length=True)),
    ("refresh sequence truncated", dict(refresh_display_command=bytes([0x20, 0x01]))),
    ("refresh command of another kind", dict(refresh_display_command="go")),
    ("refresh time above 65.535 s", dict(refresh_time=70)),
    ("negative start-up time", dict(start_up_time=-1)),
    ("rotation 45", dict(rotation=45)),
    ("not a display bus", dict(bus=board.SPI())),
    ("busy pin not a pin", dict(busy_pin=5)),
]
for name, kw in cases:
    try:
        make(**kw)
        print(name, "accepted")
    except Exception as e:
        print(name, type(e).__name__)

# The two-byte header: the same entry is complete there.
d = make(start=bytes([0x24, 0x80, 0x02, 0xAA, 0xBB, 0x0A]), stop=bytes([0x10, 0x00, 0x01, 0x01]),
         two_byte_sequence_length=True,
         refresh_display_command=0x20)
print(d.width, d.height, d.rotation, d.time_to_refresh, d.busy)
try:
    make()
except RuntimeError:
    print("slot taken")
try:
    d.show(displayio.Group())
except AttributeError:
    print("show removed")
d.rotation = 90
print(d.width, d.height)
try:
    d.rotation = 10
except ValueError:
    print("rotation refused")
displayio.release_displays()
bus = fourwire.FourWire(board.SPI(), command=board.GP20, chip_select=board.GP17)
d = make(refresh_display_command=bytes([0x22, 0x01, 0xF7, 0x20, 0x00]), refresh_time=65.535, rotation=270)
print(d.width, d.height)
displayio.release_displays()
