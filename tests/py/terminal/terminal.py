# terminalio.Terminal over a TileGrid with the built-in font: the control
# characters and escape sequences, scrolling by the grid's top-left row, the
# status bar, and argument checks. Screens are printed top row first.
import displayio
import terminalio
import fontio

FONT = terminalio.FONT
pal = displayio.Palette(2)


def make(w, h, status=False):
    grid = displayio.TileGrid(FONT.bitmap, pixel_shader=pal, width=w, height=h, tile_width=6, tile_height=12)
    bar = None
    if status:
        bar = displayio.TileGrid(FONT.bitmap, pixel_shader=pal, width=w, height=1, tile_width=6, tile_height=12)
    return grid, bar, terminalio.Terminal(grid, FONT, status_bar=bar)


def row(grid, y):
    return "".join(chr(grid[x, y] + 32) for x in range(grid.width))


def screen(grid):
    # Storage rows in order (the screen starts at the grid's top-left row).
    return "|".join(row(grid, y).rstrip() for y in range(grid.height))


def show(name, t, grid):
    print(name, repr(screen(grid)), (t.cursor_x, t.cursor_y))


grid, _, t = make(8, 3)
# Fresh: storage row 0 is the bottom screen row, so "ab" lands there; CR LF
# scrolls once and "c" starts the new bottom row.
t.write(b"ab\r\nc")
show("ab-crlf-c", t, grid)
t.write(b"\x1b[2J")
show("clear", t, grid)
t.write(b"\x1b[3;5Hx")
show("goto 3;5", t, grid)
t.write(b"\x1b[0;0Hy")
show("goto 0;0", t, grid)
t.write(b"\x1b[Hz")
show("goto home", t, grid)
t.write(b"\x1b[2;99Hq")
show("goto clamped", t, grid)
t.write(b"\x1b[1;3H\x1b[4D")
show("left 4 from 2", t, grid)
t.write(b"\x1b[?25l")
show("private mode printed", t, grid)
t.write(b"\x1b[1;3H\x1b[K")
show("erase to end", t, grid)
t.write(b"\x1b[7m")
show("unknown final consumed", t, grid)
t.write(b"\x1b[1;2;3;4;5;6H")
show("third number skipped", t, grid)
t.write(b"\x1b[2J\x1b[1;1234567890Hw")
show("too long ignored", t, grid)
t.write(b"\x1bZ")
show("lone escape", t, grid)
t.write(b"\x1b[2J\x08\x08a\x08b\x07\x0c\x1f")
show("backspace and ignored controls", t, grid)
t.write("\u00e9".encode())
show("no glyph dropped", t, grid)
t.write(b"\xff\xc3")
show("bad utf-8 dropped", t, grid)
print("write returns", t.write(b"\x1b[2Jhello"))
# Wrapping off the end of the bottom row scrolls.
t.write(b"\x1b[2J\x1b[3;1H12345678Z")
show("wrap scrolls", t, grid)

# A tab at column 78 of the bottom line of an 80-column terminal.
grid, _, t = make(80, 3)
t.write(b"\x1b[3;1H" + b"A" * 78 + b"\t")
last = (t.cursor_y + 2) % 3
print("tab", (t.cursor_x, t.cursor_y), repr(row(grid, t.cursor_y).rstrip()), repr(row(grid, last)[76:]))

# Status bar: the title goes there (cleared first), the scroll area is
# untouched; other OSC numbers draw nothing.
grid, bar, t = make(10, 2, status=True)
t.write(b"keep")
t.write(b"\x1b]0;hello\x1b\\")
print("status", repr(row(bar, 0)), repr(screen(grid)), (t.cursor_x, t.cursor_y))
t.write(b"\x1b]0;hi\x1b\\")
print("status again", repr(row(bar, 0)))
t.write(b"\x1b]2;x\x1b\\after")
print("osc 2", repr(row(bar, 0)), repr(screen(grid)))
# A title split over writes continues in the bar.
t.write(b"\x1b]0;ab")
t.write(b"cd\x1b\\")
print("split title", repr(row(bar, 0)))

# The constructor's checks.


def error(f, *args, **kw):
    try:
        f(*args, **kw)
    except Exception as e:
        return type(e).__name__
    return "ok"


one = displayio.TileGrid(FONT.bitmap, pixel_shader=pal, width=1, height=1, tile_width=6, tile_height=12)
print("one cell", error(terminalio.Terminal, one, FONT))
print("not a grid", error(terminalio.Terminal, 5, FONT))
print("bad font", error(terminalio.Terminal, grid, 5))
print("bad status", error(terminalio.Terminal, grid, FONT, status_bar=5))

# A grid cut from a bitmap with fewer tiles than the font: glyphs past its
# tiles are not stored.
small = displayio.Bitmap(60, 12, 1)
g = displayio.TileGrid(small, pixel_shader=pal, width=4, height=2, tile_width=6, tile_height=12)
t = terminalio.Terminal(g, FONT)
t.write(b"\x1b[2J%z")
print("small bitmap", [g[i] for i in range(3)], t.cursor_x)

# The built-in font.
print(type(FONT).__name__, isinstance(FONT, fontio.BuiltinFont), FONT.get_bounding_box())
print(FONT.get_glyph(65))
print(FONT.get_glyph(200), FONT.get_glyph(-1), FONT.get_glyph(0x110000))
print("codepoint", error(FONT.get_glyph, "A"))
print(FONT.bitmap.width, FONT.bitmap.height)


def poke():
    FONT.bitmap[0, 0] = 1


print("read-only", error(poke))
FONT.bitmap.deinit()
print("after deinit", FONT.bitmap.width, FONT.get_glyph(66).tile_index)
