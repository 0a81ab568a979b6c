# SharpMemoryFramebuffer: argument order of the checks, the bus slot, the frame
# memory offered read-only, and deinit.
import board, displayio, sharpdisplay

displayio.release_displays()
for name, args in (("not a pin", (board.SPI(), 5, 144, 168)),
                   ("not an SPI bus", (5, board.GP22, 144, 168)),
                   ("both wrong: the pin is checked first", (5, 5, 144, 168)),
                   ("too many rows for one-byte addresses", (board.SPI(), board.GP22, 144, 256))):
    try:
        sharpdisplay.SharpMemoryFramebuffer(*args)
        print(name, "accepted")
    except (TypeError, ValueError) as e:
        print(name, type(e).__name__, str(e).split()[0])

fb = sharpdisplay.SharpMemoryFramebuffer(board.SPI(), board.GP22, 144, 168)
m = memoryview(fb)
print(len(m), hex(m[0]), hex(m[1]), hex(m[21]), hex(m[1 + 19]))
try:
    sharpdisplay.SharpMemoryFramebuffer(board.SPI(), board.GP21, 144, 168)
except RuntimeError:
    print("bus slot taken")
print(bytes(fb)[0:3])
try:
    import struct
    struct.pack_into("B", fb, 0, 1)
    print("written")
except TypeError:
    print("not writable")
fb.deinit()
# The object is gone with the slot: using it again raises instead of crashing.
try:
    fb.deinit()
except AttributeError:
    print("deinitialised")
colour = sharpdisplay.SharpMemoryFramebuffer(board.SPI(), board.GP22, 176, 176, jdi_display=True)
m = memoryview(colour)
print(len(m), hex(m[0]), hex(m[1]), hex(m[1 + 90]))
displayio.release_displays()
