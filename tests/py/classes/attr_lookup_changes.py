# Attribute, method and global lookups that repeat while the namespaces they
# read change underneath: instances whose members sit in different slots,
# members deleted and re-added, class attributes replaced or removed, globals
# and builtins shadowed and uncovered, and enough names to make remembered
# positions collide.


class A:
    kind = "A"

    def who(self):
        return "A.who"


class B(A):
    def who(self):
        return "B.who"


def attrs(o, names):
    out = []
    for n in names:
        try:
            out.append(getattr(o, n))
        except AttributeError:
            out.append("-")
    return out


# Same class, members inserted in different orders (and so different slots).
a1 = A()
a1.x, a1.y, a1.z = 1, 2, 3
a2 = A()
a2.z, a2.y, a2.x = 30, 20, 10
for _ in range(3):
    print(a1.x, a1.y, a1.z, a2.x, a2.y, a2.z, a1.kind, a2.kind)

# A member deleted, then the class attribute shows through, then it is back.
for step in range(4):
    if step == 1:
        del a1.x
    if step == 2:
        a1.kind = "own"
    if step == 3:
        del a1.kind
        a1.x = 100
    print(step, attrs(a1, ["x", "y", "kind"]), a1.who())

# Class attributes and methods replaced or removed after use.
b = B()
for step in range(4):
    if step == 1:
        B.who = lambda self: "new B.who"
    if step == 2:
        del B.who
    if step == 3:
        A.kind = "changed"
    print(step, b.who(), b.kind, B.kind)

# Members rebound many times keep one slot; growing the map moves them.
c = A()
for i in range(12):
    setattr(c, "m%d" % i, i)
    print(i, c.m0, getattr(c, "m%d" % i), len(c.__dict__))


# Globals and builtins.
def use_len(s):
    return len(s)


def f():
    return "f1"


print(use_len("abc"), f())


def f():
    return "f2"


len = lambda s: "shadowed"
print(use_len("abc"), f())
del len
print(use_len("abc"))
del f
try:
    f()
except NameError:
    print("f gone")

# Methods of built-in types looked up repeatedly.
lst = []
for i in range(3):
    lst.append(i)
    lst.extend([i])
print(lst, "a-b".split("-"), "x".join(["1", "2"]), {1: 2}.get(1), (1, 2).index(2))

# Many distinct names, read back in another order.
objs = [A() for _ in range(3)]
names = ["n%d" % i for i in range(300)]
for o_i, o in enumerate(objs):
    for j, n in enumerate(names):
        setattr(o, n, o_i * 1000 + j)
total = 0
for n in reversed(names):
    for o in objs:
        total += getattr(o, n)
print(total, objs[2].n299, objs[0].n0, objs[1].n150)
g = {}
for j, n in enumerate(names):
    g[n] = j
print(sum(g[n] for n in names[::7]))
