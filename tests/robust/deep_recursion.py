# Recursion deeper than the stacks allow, in Python code and inside the
# runtime's own recursive operations (repr, comparison, hashing of nested
# containers): each ends in a RuntimeError or MemoryError, or gives the right
# answer, and the interpreter keeps working afterwards.
import gc

LIMITS = (RuntimeError, MemoryError)


def check(name, fn, expected=None):
    try:
        got = fn()
    except LIMITS:
        print(name, "good")
        return
    if expected is None or got == expected:
        print(name, "good")
    else:
        print(name, "WRONG", repr(got)[:60])


def f(n):
    return f(n + 1)


check("call", lambda: f(0))


class Repr:
    def __repr__(self):
        return repr(self)


check("repr method", lambda: repr(Repr()))


class Add:
    def __add__(self, other):
        return self + other


check("binary op method", lambda: Add() + 1)


class Attr:
    def __getattr__(self, name):
        return getattr(self, name + "x")


check("getattr", lambda: Attr().a)


def gen():
    yield from gen()


check("yield from", lambda: list(gen()))

DEPTH = 6000


# Each structure is built and dropped inside a function so that the next one
# has the heap to itself.
def lists():
    x = []
    for i in range(DEPTH):
        x = [x]
    check("list repr", lambda: len(repr(x)), 2 * DEPTH + 2)
    check("list eq", lambda: x == [x[0]], True)
    check("list lt", lambda: x < [x[0]], False)


def tuples():
    t = ()
    for i in range(DEPTH):
        t = (t,)
    check("tuple hash", lambda: hash(t) == hash(t), True)
    check("tuple eq", lambda: t == (t[0],), True)


def dicts():
    d = {}
    for i in range(DEPTH):
        d = {1: d}
    check("dict repr", lambda: len(repr(d)), 5 * DEPTH + 2)
    check("dict eq", lambda: d == {1: d[1]}, True)


for build in (lists, tuples, dicts):
    build()
    gc.collect()

# Self-referencing containers.
lst = [1]
lst.append(lst)
check("self list eq", lambda: lst == lst[1], True)
dct = {}
dct["k"] = dct
check("self dict eq", lambda: dct == dct["k"], True)


# Deep recursion through a sort key and a map.
def deep(n):
    return deep(n + 1) if n >= 0 else n


check("sort key", lambda: sorted([3, 1, 2], key=deep))
check("map", lambda: list(map(deep, [1])))


# Still working: a moderate recursion succeeds after the failures.
def fact(n):
    return 1 if n <= 1 else n * fact(n - 1)


print(fact(30) == 265252859812191058636308480000000)
