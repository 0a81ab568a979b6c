# exp: by hand (CPython prints [...] for a self-containing repr)
# Containers that contain themselves: comparing or printing them recurses
# without end, which must stop with RuntimeError (C stack check), not crash.
# Printing may run out of heap for the text first (the depth the stack allows
# differs between builds); that is a clean stop too.
import collections


def check(name, f):
    try:
        f()
        print(name, "no error")
    except RuntimeError:
        print(name, "stopped")
    except MemoryError:
        print(name, "stopped")


a = [1]
a.append(a)
b = [1]
b.append(b)
d = {}
d[1] = d
e = {}
e[1] = e
o1 = collections.OrderedDict()
o1[1] = o1
o2 = collections.OrderedDict()
o2[1] = o2
t1 = (a,)
t2 = (b,)
checks = [
    ("list ==", lambda: a == b),
    ("list <", lambda: a < b),
    ("list count", lambda: a.count(b)),
    ("list index", lambda: a.index(b)),
    ("list in", lambda: b in a),
    ("tuple ==", lambda: t1 == t2),
    ("dict ==", lambda: d == e),
    ("OrderedDict ==", lambda: o1 == o2),
    ("list repr", lambda: repr(a)),
    ("dict repr", lambda: repr(d)),
    ("dict str", lambda: str(d)),
    ("tuple repr", lambda: repr(t1)),
    ("format", lambda: "{}".format(a)),
    ("percent", lambda: "%s" % (d,)),
]
for name, f in checks:
    check(name, f)
# The structures are still usable afterwards.
print(len(a), a[0], len(d), a[1] is a, d[1] is d)
a.pop()
print(a == [1], repr(a))
