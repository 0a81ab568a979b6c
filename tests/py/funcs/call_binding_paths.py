# Argument binding around the copy-only path (exact positional count, no
# keywords, no cells): each shape of function called with too few, exactly
# enough and too many arguments, with keywords, and with captured parameters,
# checking that locals other than the parameters start unbound.


def err(f, *args, **kw):
    try:
        return f(*args, **kw)
    except TypeError:
        return "TypeError"


def p0():
    return "p0"


def p1(a):
    return a


def p2(a, b):
    return (a, b)


def p3(a, b, c):
    return (a, b, c)


def p4(a, b, c, d):  # four parameters need a longer signature
    return (a, b, c, d)


def d2(a, b=20):
    return (a, b)


def kwo(a, *, k=5):
    return (a, k)


def star(a, *rest):
    return (a, rest)


def many_locals(a, b):
    x0 = x1 = x2 = x3 = x4 = x5 = x6 = x7 = a
    x8 = x9 = x10 = x11 = x12 = x13 = x14 = x15 = b
    return x0 + x1 + x2 + x3 + x4 + x5 + x6 + x7 + x8 + x9 + x10 + x11 + x12 + x13 + x14 + x15


funs = [p0, p1, p2, p3, p4, d2, kwo, star, many_locals]
for f in funs:
    print(f.__name__, [err(f, *range(n)) for n in range(6)])
print(err(p2, 1, b=2), err(p2, b=2, a=1), err(p2, 1, a=2), err(p2, 1, 2, c=3))
print(err(d2, b=1, a=2), err(kwo, 1, k=9), err(kwo, 1, j=9))


# Locals beyond the parameters start unbound on every call, even when the
# frame memory held values from an earlier call of another function.
def fill(a, b, c):
    x = y = z = a
    return x


def unbound(a, flag):
    if flag:
        late = a
    try:
        return late
    except NameError:
        return "unbound"


for i in range(3):
    fill(i, i, i)
    print(unbound(i, i == 1))


# Captured parameters live in cells, which the copy-only path must not skip.
def captured(a, b):
    def get():
        return a + b

    a = a * 10
    return get


def captured_late(a):
    def get():
        return v

    v = a + 1
    return get()


print(captured(1, 2)(), captured(3, 4)(), captured_late(5))


# Generators bind their arguments when called; errors come at the call.
def gen2(a, b):
    yield a
    yield b


print(list(gen2(1, 2)), err(gen2, 1), err(gen2, 1, 2, 3))
g = gen2(7, 8)
print(next(g), next(g))
try:
    next(g)
except StopIteration:
    print("done")


# Methods and constructors take the same path with self in front.
class P:
    def __init__(self, x, y):
        self.x = x
        self.y = y

    def m0(self):
        return self.x

    def m2(self, a, b):
        return self.x + a + b


p = P(1, 2)
print(p.m0(), p.m2(3, 4), err(p.m2, 3), err(P, 1), err(P, 1, 2, 3), err(P.m0))
print(err(P, x=1, y=2).y)


# Deep recursion still stops with RuntimeError and leaves the stacks usable.
def down(n):
    return down(n + 1)


try:
    down(0)
except RuntimeError:
    print("recursion stopped")
print(p3(1, 2, 3), many_locals(1, 2))


# Closures put their cells in front of the arguments: around the five words
# that fit the small buffer, with keywords and with wrong counts.
def make(n_cells):
    a, b, c, d = 1, 10, 100, 1000
    if n_cells == 1:
        return lambda *args, **kw: (a, args, sorted(kw.items()))
    if n_cells == 2:
        return lambda x, y=0, *args, **kw: (a + b, x, y, args, sorted(kw.items()))
    if n_cells == 3:
        return lambda x, y=0, *args, **kw: (a + b + c, x, y, args, sorted(kw.items()))
    return lambda x, y, z: (a + b + c + d, x, y, z)


for n_cells in (1, 2, 3, 4):
    f = make(n_cells)
    print(n_cells, err(f, 1), err(f, 1, 2), err(f, 1, 2, 3), err(f, 1, 2, 3, 4), err(f, 1, y=2), err(f, 1, q=2, r=3))


# Keyword matching with few parameters and with more than a handful, with
# keyword-only parameters with and without defaults.
def few(a, b=2, *, c=3, d):
    return (a, b, c, d)


def wide(p0, p1, p2, p3, p4, p5, p6, p7, p8=8, *, k9=9, k10):
    return (p0, p1, p2, p3, p4, p5, p6, p7, p8, k9, k10)


print(err(few, 1, d=4), err(few, d=4, a=1, c=0), err(few, 1, 2), err(few, 1, d=4, e=5), err(few, 1, a=1, d=4))
print(err(wide, *range(8), k10=10), err(wide, *range(8), k9=0, k10=1, p8=2))
print(err(wide, *range(7), p7=7, k10=10), err(wide, *range(8)), err(wide, *range(8), k10=1, zz=2))
print(err(wide, *range(6), p7=7, k10=10), err(wide, *range(8), p0=0, k10=10))
