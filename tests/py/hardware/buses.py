# Buses on an unwired board: singletons, locking, bounds and argument errors.
import board
import busio
import digitalio
import microcontroller
import rotaryio
from brindle_bus_device.i2c_device import I2CDevice
from brindle_bus_device.spi_device import SPIDevice

def attempt(what, fn):
    try:
        r = fn()
        print(what, "->", r)
    except Exception as e:
        print(what, type(e).__name__, e)

i2c = board.I2C()
print(i2c is board.I2C(), i2c is board.I2C0(), i2c is board.PICO_I2C(), i2c is board.I2C1(), board.SPI() is board.SPI())
print(board.UART() is board.UART0(), type(i2c), type(board.SPI()), type(board.UART()))
attempt("I2C from pins", lambda: busio.I2C(board.GP1, board.GP0))
attempt("I2C from non-pins", lambda: busio.I2C(1, 0))
attempt("I2C bad frequency", lambda: busio.I2C(board.GP1, board.GP0, frequency=0))
attempt("SPIDevice bad baudrate", lambda: SPIDevice(board.SPI(), None, baudrate=0))
attempt("SPIDevice bad polarity", lambda: SPIDevice(board.SPI(), None, polarity=3))
attempt("SPI from pins", lambda: busio.SPI(board.GP18, MOSI=board.GP19))
attempt("UART constructor", lambda: busio.UART())
d = digitalio.DigitalInOut(board.GP1)
attempt("I2C on a pin in use", lambda: busio.I2C(board.GP1, board.GP0))
d.deinit()

# Lock rules.
attempt("scan without lock", lambda: i2c.scan())
attempt("writeto without lock", lambda: i2c.writeto(0x50, b"x"))
print(i2c.try_lock(), i2c.try_lock())
attempt("scan of an empty bus", lambda: i2c.scan())
attempt("probe", lambda: i2c.probe(0x50))
attempt("writeto nobody", lambda: i2c.writeto(0x50, b"x"))
attempt("empty writeto nobody", lambda: i2c.writeto(0x50, b""))
buf = bytearray(4)
attempt("readfrom_into empty bounds", lambda: i2c.readfrom_into(0x50, buf, start=2, end=2))
attempt("writeto_then_readfrom empty in", lambda: i2c.writeto_then_readfrom(0x50, b"x", buf, in_start=4))
attempt("readfrom_into nobody", lambda: i2c.readfrom_into(0x50, buf, start=-2))
i2c.unlock()
attempt("I2CDevice nobody", lambda: I2CDevice(i2c, 0x3C))
attempt("I2CDevice without probe", lambda: type(I2CDevice(i2c, 0x3C, probe=False)))
print("lock released after failed probe", i2c.try_lock())
i2c.unlock()

spi = board.SPI()
attempt("configure without lock", lambda: spi.configure())
print(spi.try_lock())
for kw in ({"bits": 16}, {"polarity": 2}, {"phase": -1}, {"baudrate": 0}):
    attempt("configure " + str(kw), lambda: spi.configure(**kw))
spi.configure(baudrate=2000000, polarity=1, phase=1)
print(spi.frequency)
b = bytearray(3)
spi.readinto(b)
print(b)
spi.readinto(b, write_value=0x55)
print(b)
spi.write(b"", start=0)
attempt("write_readinto unequal", lambda: spi.write_readinto(b"ab", bytearray(3)))
attempt("readinto bad write_value", lambda: spi.readinto(b, write_value=256))
spi.unlock()
dev = SPIDevice(spi, digitalio.DigitalInOut(board.GP17), baudrate=1000000, polarity=0, phase=0)
with dev as s:
    print(s is spi, spi.frequency)
print(spi.try_lock())
spi.unlock()

# Rotary encoder on unwired pins (both pulled up: at rest).
enc = rotaryio.IncrementalEncoder(board.GP6, board.GP7)
print(enc.position, enc.divisor)
enc.divisor = 2
enc.position = 10
print(enc.position, enc.divisor)
attempt("divisor 0", lambda: setattr(enc, "divisor", 0))
attempt("encoder pin in use", lambda: rotaryio.IncrementalEncoder(board.GP6, board.GP8))
attempt("encoder same pin twice", lambda: rotaryio.IncrementalEncoder(board.GP9, board.GP9))
enc.deinit()
attempt("position after deinit", lambda: enc.position)
with rotaryio.IncrementalEncoder(board.GP6, board.GP7, divisor=1) as e2:
    print(e2.divisor)

# Non-volatile memory: argument checks come before any flash access.
nvm = microcontroller.nvm
print(len(nvm) > 0, bool(nvm))
def store(index, value):
    nvm[index] = value
def delete():
    del nvm[0]
attempt("nvm 256", lambda: store(0, 256))
attempt("nvm -1", lambda: store(0, -1))
attempt("nvm slice length", lambda: store(slice(0, 2), b"abc"))
attempt("nvm slice element size", lambda: store(slice(0, 2), memoryview(bytearray(4)).cast("H")))
attempt("nvm slice type", lambda: store(slice(0, 2), [1, 2]))
attempt("nvm slice step", lambda: nvm[0:4:2])
attempt("nvm index", lambda: nvm[len(nvm)])
attempt("nvm del", delete)
print("done")
