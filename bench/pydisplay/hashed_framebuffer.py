"""The framebuffer both display-refresh benchmarks draw into, under either
interpreter: 240x240 RGB565 memory the program can read back, and a SHA-256
of the dirty-row masks of every refresh handed to swapbuffers."""
import hashlib


class Framebuffer:
    width = 240
    height = 240

    def __init__(self):
        self.buffer = bytearray(self.width * self.height * 2)
        self.hash = hashlib.new("sha256")
        self.swaps = 0

    def swapbuffers(self, dirty_rows):
        self.hash.update(dirty_rows)
        self.swaps += 1
