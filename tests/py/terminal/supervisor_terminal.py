# The supervisor's terminal (displayio.KESTREL_TERMINAL) laid out for several
# display sizes through supervisor.reset_terminal, with console output
# (print) drawn into its scroll area.
import displayio
import supervisor

g = displayio.KESTREL_TERMINAL


def layout():
    return g.scale, [(t.x, t.y, t.width, t.height) for t in g]


def text_rows():
    grid = g[0]
    return ["".join(chr(grid[x, y] + 32) for x in range(grid.width)).rstrip() for y in range(grid.height)]


print(type(g).__name__, len(g))
for w, h in ((320, 240), (800, 480), (240, 135), (10, 10), (720, 10)):
    supervisor.reset_terminal(w, h)
    print(w, h, layout())

supervisor.reset_terminal(320, 240)
print("hello terminal")
print("found", [r for r in text_rows() if r])


def error(f, *args):
    try:
        f(*args)
    except Exception as e:
        return type(e).__name__
    return "ok"


# The group belongs to the supervisor: programs cannot change it.
print("append", error(g.append, displayio.Group()))
print("pop", error(g.pop))


def set_x():
    g.x = 3


print("x", error(set_x))
print("size", error(supervisor.reset_terminal, -1, 10))

# A shader given to the terminal's grid lives as long as the grid holds it,
# even with no other reference to it.
import gc

g[0].pixel_shader = displayio.Palette(3)
gc.collect()
junk = [bytearray(64) for _ in range(200)]
del junk
gc.collect()
shader = g[0].pixel_shader
print("kept", type(shader).__name__, len(shader))
