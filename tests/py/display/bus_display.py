# Display buses and BusDisplay from Python: the slots, argument checks, the
# init-sequence bounds, rotation and brightness read-back, release_displays.
import board
import busdisplay
import displayio
import fourwire
import i2cdisplaybus


def err(f):
    try:
        f()
        print("no error")
    except Exception as e:
        print(type(e).__name__)


spi = board.SPI()
err(lambda: fourwire.FourWire(5))
err(lambda: fourwire.FourWire(spi, polarity=2))
bus = fourwire.FourWire(spi, command=board.GP16, chip_select=board.GP17, reset=board.GP20)
err(lambda: fourwire.FourWire(spi, command=board.GP21))  # the bus slot is taken
bus.send(0x2A, b"\x00\x00\x00\x10")
err(lambda: bus.send(256, b""))
bus.reset()

init = b"\x01\x80\x00\x11\x00\x3a\x01\x55\x29\x00"
for bad in [b"\x01", b"\x3a\x02\x55", b"\x11\x80", b"\x01\x00\x3a\x81\x55"]:
    err(lambda: busdisplay.BusDisplay(bus, bad, width=240, height=240))
err(lambda: busdisplay.BusDisplay(bus, init, width=240, height=240, rotation=45))
err(lambda: busdisplay.BusDisplay(bus, init, width=240, height=240, SH1107_addressing=True))
err(lambda: busdisplay.BusDisplay(5, init, width=240, height=240))
err(lambda: busdisplay.BusDisplay(bus, init, width=240, height=240, brightness=2))
display = busdisplay.BusDisplay(bus, init, width=240, height=135, brightness_command=0x51, brightness=0.5,
                                auto_refresh=False)
err(lambda: busdisplay.BusDisplay(bus, init, width=240, height=240))  # the display slot is taken
print(display.width, display.height, display.rotation, display.brightness, display.auto_refresh, display.root_group)
print(display.bus is bus)
display.rotation = 90
print(display.width, display.height, display.rotation)
display.rotation = 180
print(display.width, display.height, display.rotation)
err(lambda: setattr(display, "rotation", 45))
display.brightness = 0.25
print(display.brightness)
err(lambda: setattr(display, "brightness", 1.5))
group = displayio.Group()
display.root_group = group
print(display.root_group is group, display.refresh())
inner = displayio.Group()
group.append(inner)
err(lambda: setattr(display, "root_group", inner))
err(lambda: setattr(display, "root_group", 5))
err(lambda: displayio.Group().append(group))  # a shown root is in use
display.root_group = None
print(display.root_group)
err(lambda: display.show(group))
display.auto_refresh = True
print(display.auto_refresh, display.refresh())

displayio.release_displays()
displayio.release_displays()
bus = fourwire.FourWire(spi, command=board.GP16, chip_select=board.GP17)
err(lambda: bus.reset())
displayio.release_displays()
# Nothing answers at this address: the slot is released with the error.
err(lambda: i2cdisplaybus.I2CDisplayBus(board.I2C(), device_address=0x3C))
err(lambda: i2cdisplaybus.I2CDisplayBus(spi, device_address=0x3C))
bus = fourwire.FourWire(spi, command=board.GP16)
print("slot free again")
displayio.release_displays()
