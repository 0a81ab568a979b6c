# The rules every display type shares, checked on EPaperDisplay and
# FramebufferDisplay alike: rotation values, root_group values, the removed
# show() and the brightness of a panel without a backlight.
import board, displayio, fourwire, epaperdisplay, framebufferio


class FB:
    width = 8
    height = 4

    def __init__(self):
        self.buffer = bytearray(8 * 4 * 2)

    def swapbuffers(self, mask):
        pass


def report(what, fn):
    try:
        r = fn()
        print(what, "->", r)
    except Exception as e:
        print(what, type(e).__name__, e)


def make_epaper(**kw):
    bus = fourwire.FourWire(board.SPI(), command=board.GP20, chip_select=board.GP17)
    return epaperdisplay.EPaperDisplay(bus, bytes([0x12, 0x80, 0x01]), bytes([0x10, 0x01, 0x01]), width=16,
                                       height=8, ram_width=16, ram_height=8, write_black_ram_command=0x24,
                                       refresh_display_command=0x20, refresh_time=0, **kw)


def check(name, make):
    displayio.release_displays()
    report(name + " rotation=45", lambda: make(rotation=45))
    displayio.release_displays()
    d = make(rotation=-90)
    print(name, d.rotation, d.width, d.height)
    for r in (450, -180, 30):
        def set_rotation():
            d.rotation = r
            return d.rotation, d.width, d.height
        report(name + " rotation=" + str(r), set_rotation)
    report(name + " show", lambda: d.show(displayio.Group()))
    report(name + " root_group", lambda: d.root_group)
    for v in (5, displayio.Group(), None):
        def set_root():
            d.root_group = v
            return d.root_group is v
        report(name + " set root_group " + type(v).__name__, set_root)
    g = displayio.Group()
    outer = displayio.Group()
    outer.append(g)
    def used():
        d.root_group = g
    report(name + " group in a group", used)


check("epaper", make_epaper)
check("framebuffer", lambda **kw: framebufferio.FramebufferDisplay(FB(), auto_refresh=False, **kw))
report("framebuffer brightness", lambda: displayio.release_displays() or
       framebufferio.FramebufferDisplay(FB(), auto_refresh=False).brightness)
def set_brightness():
    d = framebufferio.FramebufferDisplay(FB(), auto_refresh=False)
    d.brightness = 0.5
report("framebuffer set brightness", lambda: displayio.release_displays() or set_brightness())
report("framebuffer brightness 2", lambda: displayio.release_displays() or
       setattr(framebufferio.FramebufferDisplay(FB(), auto_refresh=False), "brightness", 2))
displayio.release_displays()
