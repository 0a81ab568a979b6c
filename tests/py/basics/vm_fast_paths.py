# Cases the interpreter loop answers itself (small-int and float operators,
# loops over ranges, lists and tuples, names, members and methods) at their
# boundaries, where it must agree with the general path.

# ---- small-int operators around the edges of the small-int range ----
EDGE = [0, 1, -1, 2, -2, 7, -7, 30, 31, 32, 0x3FFFFFFF, -0x40000000, 0x3FFFFFFE, -0x3FFFFFFF, 46341, -46341]
OPS = [
    ("+", lambda a, b: a + b), ("-", lambda a, b: a - b), ("*", lambda a, b: a * b),
    ("//", lambda a, b: a // b), ("%", lambda a, b: a % b), ("<<", lambda a, b: a << b),
    (">>", lambda a, b: a >> b), ("&", lambda a, b: a & b), ("|", lambda a, b: a | b),
    ("^", lambda a, b: a ^ b), ("<", lambda a, b: a < b), ("<=", lambda a, b: a <= b),
    ("==", lambda a, b: a == b), ("!=", lambda a, b: a != b), (">", lambda a, b: a > b),
    (">=", lambda a, b: a >= b), ("is", lambda a, b: a is b),
]
for name, f in OPS:
    acc = 0
    errors = []
    for a in EDGE:
        for b in EDGE:
            if name == "<<" and b > 40:
                continue
            try:
                r = f(a, b)
            except (ZeroDivisionError, ValueError) as e:
                errors.append((a, b, type(e).__name__))
                continue
            acc = (acc * 31 + int(r)) % 1000000007
    print(name, acc, errors[:3], len(errors))

# In-place forms keep the same results.
x = 0x3FFFFFFF
x += 1
print(x, type(x).__name__)
x = -0x40000000
x -= 1
print(x)
x = -0x40000000
x //= -1
print(x)
x = 46341
x *= 46341
print(x)
x = 5
x <<= 28
print(x)
x = 5
x <<= 29
print(x)
x = -5
x >>= 100
print(x)
x = 17
x %= -5
print(x)
try:
    x = 1
    x >>= -1
except ValueError:
    print("negative shift")

# ---- floats (values exact in any float width) and mixed int/float ----
for a, b in [(1.5, 0.375), (3, 0.5), (0.75, 4), (-2.0, 8), (1e10, 1e10), (2.5, 2.5)]:
    print(a + b, a - b, a * b, a / b, a < b, a <= b, a > b, a >= b, a == b, a != b)
y = 0.25
y += 1
y *= 4
y -= 0.5
y /= 2
print(y)
for a, b in [(1.0, 0.0), (1, 0.0), (0.0, 0)]:
    try:
        print(a / b)
    except ZeroDivisionError:
        print("float division by zero")
nan = float("nan")
print(nan < 1.0, nan >= 1.0, nan == nan, 1 < nan)
print(1.5 ** 2, 7.5 // 2, 7.5 % 2)

# ---- for loops over ranges, lists and tuples ----
def loop(it):
    out = []
    for v in it:
        out.append(v)
    return out

for r in [range(5), range(0), range(5, 0, -2), range(-3, 3, 2), range(10, 0, 3),
          range(0x3FFFFFF0, 0x40000005, 5), range(-0x40000000, -0x3FFFFFF0, 7),
          range(0x3FFFFFFE, 0x3FFFFFFF), range(0, 0x3FFFFFFF, 0x3FFFFFFE), range(-5, 0x40000000, 0x3FFFFFFF),
          range(0x3FFFFFFF, -0x40000000, -0x3FFFFFFF)]:
    print(loop(r))
r = range(3)
print(loop(r), loop(r))
print(loop((1, "a", None)), loop(()), loop([]))

grow = [1, 2, 3]
for v in grow:
    if v < 6:
        grow.append(v + 3)
print(grow)
shrink = [1, 2, 3, 4, 5, 6]
seen = []
for v in shrink:
    seen.append(v)
    shrink.pop()
print(seen, shrink)

def find(items, want):
    for i in range(len(items)):
        for v in items[i]:
            if v == want:
                return i
    return -1

print(find([(1, 2), [3, 4], (5,)], 4), find([[1]], 9))

def tried(items):
    total = 0
    for v in items:
        try:
            if v == 3:
                return total
            total += v
        finally:
            total += 100
    return total

print(tried([1, 2, 3, 4]), tried((1, 2)))

for v in [1, 2, 3]:
    if v == 2:
        break
else:
    print("no break")
print(v)
for v in range(3):
    pass
else:
    print("else", v)

class MyList(list):
    def __iter__(self):
        return iter([10, 20])

print(loop(MyList([1, 2, 3])), sum(v for v in [1, 2, 3]), [v * 2 for v in (4, 5)])

def gen_over_list():
    for v in [7, 8]:
        yield v

print(loop(gen_over_list()))

def stop_in_body():
    for v in [1, 2]:
        raise StopIteration
try:
    stop_in_body()
except StopIteration:
    print("StopIteration escapes the loop body")

# ---- globals and builtins ----
def use_len():
    return len([1, 2])

print(use_len())
def len(x):
    return 42
print(use_len())
del len
print(use_len())

counter = 0
def bump():
    global counter
    counter += 1
    return counter
print(bump(), bump())
del counter
try:
    bump()
except NameError:
    print("NameError")

# ---- members and methods ----
class P:
    k = 5

    def __init__(self, x):
        self.x = x

    def get(self):
        return self.x

    def kk(self):
        return self.k

class Q(P):
    def get(self):
        return -self.x

def calls(objs):
    return [o.get() for o in objs]

p, q = P(1), Q(2)
print(calls([p, q, p, q]))
p.get = lambda: "shadowed"
print(calls([p, q]))
del p.get
print(calls([p]))
P.get = lambda self: self.x * 10
print(calls([p, q]))
del P.get
try:
    p.get()
except AttributeError:
    print("AttributeError")
print(p.kk(), q.kk())
p.k = 6
print(p.kk(), q.kk())
P.k = 7
print(p.kk(), q.kk())

class WithProp:
    def __init__(self):
        self._v = 0

    @property
    def v(self):
        return self._v

    @v.setter
    def v(self, val):
        self._v = val * 2

w = WithProp()
for i in range(3):
    w.v = i
    print(w.v, w._v)

class Kinds:
    s = staticmethod(lambda: "static")
    c = classmethod(lambda cls: cls.__name__)
    b = len

    def __getattr__(self, name):
        return "missing " + name

kk = Kinds()
for _ in range(2):
    print(kk.s(), kk.c(), kk.b([1, 2, 3]), kk.nothing, kk.__class__.__name__, sorted(kk.__dict__))
kk.s = lambda: "member"
print(kk.s())

class Many:
    pass

m = Many()
names = ["a%d" % i for i in range(40)]
for i, n in enumerate(names):
    setattr(m, n, i)
tot = 0
for _ in range(3):
    tot += m.a0 + m.a7 + m.a39
    m.a7 = m.a7 + 1
print(tot, m.a7)
del m.a0
try:
    print(m.a0)
except AttributeError:
    print("gone")

# ---- exceptions matched in except clauses ----
class E1(Exception):
    pass

class E2(E1):
    pass

def classify(exc):
    try:
        raise exc
    except E2:
        return "E2"
    except (KeyError, E1) as e:
        return "E1 " + type(e).__name__
    except Exception as e:
        return "other " + type(e).__name__

print([classify(x) for x in [E1, E2(), E1("m"), KeyError, ValueError(), IndexError]])
try:
    raise 5
except TypeError:
    print("TypeError")

# ---- module-level and class-body names rebound in loops ----
total = 0
for i in range(5):
    total = total + i
    last = i
print(total, last)
del last
for i in range(2):
    last = -i
print(last)

class Body:
    n = 0
    for i in range(4):
        n = n + i
    del i
print(Body.n, hasattr(Body, "i"))

def set_globals():
    global g1, g2
    for i in range(3):
        g1 = i
        g2 = g1 * 2
set_globals()
print(g1, g2)
try:
    exec("z = 1\nfor i in range(3):\n    z = z + i\nprint(z)", {})
except NameError:
    print("no exec")

# ---- list and tuple items, unary operators ----
L = [10, 20, 30]
T = (1, 2)
print(L[0], L[-1], L[-3], T[1], T[-2])
for bad in (3, -4):
    try:
        print(L[bad])
    except IndexError:
        print("IndexError", bad)
print(L[True], L[False], T[True])
L[1] = 99
L[-1] = 77
L[True] = 55
print(L)
for bad in (3, -4):
    try:
        L[bad] = 0
    except IndexError:
        print("IndexError store", bad)
del L[0]
print(L)
try:
    T[0] = 1
except TypeError:
    print("TypeError")

class SL(list):
    def __getitem__(self, i):
        return "sub"

    def __setitem__(self, i, v):
        print("set", i, v)

sl = SL([1])
print(sl[0])
sl[0] = 5
print(len(sl))
lo, z, f, big = -0x40000000, 0, 2.5, 2**40
print(-lo, -z, ~lo, ~z, +lo, -f, +f, -(-f), -big, ~big)
print([not v for v in (0, 1, -1, None, True, False, [], [0], "", 0.0, big)])

# ---- methods of built-in types ----
acc = []
for i in range(3):
    acc.append(i)
    acc.extend((i, -i))
print(acc, acc.count(0), acc.index(2))
s1 = "a,b"
s2 = "".join(["x", ",", "y"])
for s in (s1, s2):
    print(s.split(","), s.upper(), s.find(","), s.__class__.__name__)
d = {"k": 1}
print(d.get("k"), d.get("z", 0), sorted(d.keys()), b"ab".hex(), sorted({1, 2}.union({3})))
print(str.upper("q"), (5).bit_length())
from collections import OrderedDict
od = OrderedDict()
od["a"] = 1
od.update({"b": 2})
print(list(od.items()), od.get("b"))
try:
    acc.nosuch()
except AttributeError:
    print("AttributeError")

# ---- range iterators made outside the loop ----
it = iter(range(3))
print(next(it), [v for v in it], list(it))
print(list(v for v in range(0x3FFFFFFE, 0x40000002)), list(v for v in range(-0x3FFFFFFF, -0x40000003, -1)))
print(sum(v for v in range(10, 0, -3)), [v for v in iter(range(0))])
it = iter(range(5))
for v in it:
    if v == 2:
        break
print(list(it))
big = iter(range(0x7FFFFFF0, 0x7FFFFFFF, 6))
print([v for v in big])
