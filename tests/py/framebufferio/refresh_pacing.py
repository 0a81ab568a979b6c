# Pacing of manual refreshes: a refresh asked for too late drops its frame
# (False), one on time waits for its slot and draws (True), and a display that
# went longer than the minimum frame rate allows raises.
import displayio
import framebufferio
import time


class Framebuffer:
    width = 16
    height = 8

    def __init__(self):
        self.buffer = bytearray(16 * 8 * 2)

    def swapbuffers(self, dirty_rows):
        pass


displayio.release_displays()
fb = Framebuffer()
display = framebufferio.FramebufferDisplay(fb, auto_refresh=False)
display.root_group = displayio.Group()
print("first", display.refresh(target_frames_per_second=10))
print("on time", display.refresh(target_frames_per_second=10))
time.sleep(0.25)
print("too late", display.refresh(target_frames_per_second=10))
print("unpaced", display.refresh(target_frames_per_second=None))
time.sleep(0.3)
try:
    display.refresh(target_frames_per_second=10, minimum_frames_per_second=5)
except RuntimeError as e:
    print("RuntimeError", e)
displayio.release_displays()
