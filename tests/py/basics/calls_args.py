# env: KESTREL_PYSTACK_SIZE=16384
# Argument binding of calls: positional, keywords, defaults, keyword-only,
# *args, **kwargs and starred calls.
def f(a, b=2, *args, c, d=4, **kw):
    return (a, b, args, c, d, sorted(kw.items()))


print(f(1, c=3))
print(f(1, 5, 6, 7, c=3, e=8, d=9))
print(f(*[1, 2, 3], **{"c": 0, "z": 1}))
print(f(c=1, a=0))


def gen(n):
    for i in range(n):
        yield i


def collect(*args, **kwargs):
    return args, sorted(kwargs.items())


# Starred items expand lazily, in order, mixed with plain arguments.
print(collect(*gen(40), -1, *(), *gen(3), **{"k": 1}))
print(len(collect(*gen(1000))[0]))
print(collect(1, *"ab", 2, *range(3), x=1, **{"y": 2}, z=3))


class Mapping:
    def keys(self):
        return ["p", "q"]

    def __getitem__(self, k):
        return k.upper()


print(collect(**Mapping()))


class Obj:
    def m(self, *a, **k):
        return a, sorted(k.items())


o = Obj()
print(o.m(*gen(3), **{"w": 0}))
print(o.m(1, 2, key="v"))


def kwonly(*, k):
    return k


def cases():
    yield "too many", lambda: f(1, 2, c=3, a=1)
    yield "missing", lambda: f()
    yield "missing kwonly", lambda: kwonly()
    yield "unexpected kw", lambda: kwonly(k=1, j=2)
    yield "positional to kwonly", lambda: kwonly(1)
    yield "bad ** key", lambda: collect(**{1: 2})
    yield "** not a mapping", lambda: collect(**5)
    yield "* not iterable", lambda: collect(*5)
    five = 5
    yield "not callable", lambda: five()
    yield "builtin arity", lambda: len()
    yield "builtin kw", lambda: len([], x=1)


for name, fn in cases():
    try:
        fn()
        print(name, "no error")
    except TypeError:
        print(name, "TypeError")


def defaults(a, b=[]):
    b.append(a)
    return b


print(defaults(1), defaults(2), defaults(3, []))


def pos_names(a, b, c):
    return a - b - c


print(pos_names(10, c=1, b=2), pos_names(*(10, 2), **{"c": 3}))
print((lambda *a, **k: (a, k))())
