# yield from passes sends, throws and closes through to the delegate, and
# generators suspended inside with blocks clean up when closed.


def inner():
    got = []
    try:
        while True:
            x = yield len(got)
            got.append(x)
    except KeyError:
        yield "inner handled KeyError"
    return got


def outer():
    result = yield from inner()
    yield ("inner returned", result)


o = outer()
print(next(o), o.send("a"), o.send("b"))
print(o.throw(KeyError))
print(next(o), list(o))


# An exception the delegate does not handle comes out of the delegator.
def plain():
    yield 1
    yield 2


def wraps():
    try:
        yield from plain()
    except ValueError:
        yield "outer caught"


w = wraps()
next(w)
print(w.throw(ValueError("x")), list(w))


# Delegating to an iterator that is not a generator.
class Counter:
    def __init__(self):
        self.n = 0

    def __iter__(self):
        return self

    def __next__(self):
        self.n += 1
        if self.n > 3:
            raise StopIteration
        return self.n


def over_iter():
    r = yield from Counter()
    yield r


print(list(over_iter()))


# Closing a generator suspended in a with block calls __exit__ with
# GeneratorExit.
class Guard:
    def __enter__(self):
        return self

    def __exit__(self, typ, val, tb):
        print("exit with", typ.__name__ if typ else None)
        return False


def guarded():
    with Guard():
        yield 1
        yield 2


gd = guarded()
next(gd)
gd.close()
print(list(guarded()))


# Many generators alive at once, advanced in turn.
gens = [(i * j for j in range(5)) for i in range(40)]
total = 0
for step in range(5):
    for g in gens:
        total += next(g)
print(total)


# A generator's locals survive between resumptions, also across collections.
def keeper():
    data = [list(range(i)) for i in range(20)]
    for d in data:
        yield sum(d)


print(sum(keeper()))
