# Suspended frames: yields inside try/except/finally and with blocks,
# exceptions thrown in at the resume point, and yield from over generators,
# plain iterators and objects with their own send/throw/close.
def guarded(log):
    try:
        while True:
            try:
                v = yield "ready"
                log.append(("got", v))
            except ValueError as e:
                log.append(("handled", e.args[0]))
                yield "recovered"
    finally:
        log.append("closed")


log = []
g = guarded(log)
print(next(g), g.send(1), g.send(2), g.throw(ValueError("bad")), next(g))
g.close()
print(log)


class CM:
    def __enter__(self):
        print("enter")

    def __exit__(self, t, v, tb):
        print("exit", t.__name__ if t else None)
        return t is KeyError


def in_with():
    with CM():
        yield 1
        yield 2
    yield "after with"


g = in_with()
print(next(g))
print(g.throw(KeyError))
print(list(g))

g = in_with()
next(g)
try:
    g.throw(IndexError("i"))
except IndexError as e:
    print("propagated out of the generator", e.args)


def inner():
    received = []
    try:
        while True:
            received.append((yield len(received)))
    except GeneratorExit:
        print("inner got GeneratorExit", received)
        raise
    finally:
        print("inner finally")


def outer():
    result = yield from inner()
    print("not reached", result)


g = outer()
print(next(g), g.send("a"), g.send("b"))
g.close()


def returns():
    x = yield 1
    return x * 10


def delegate():
    r = yield from returns()
    yield ("result", r)
    yield from [7, 8]
    yield from range(2)
    yield from iter("xy")


g = delegate()
print(next(g), g.send(4), list(g))


class Echo:
    """An iterator with send and throw of its own."""

    def __init__(self):
        self.n = 0

    def __iter__(self):
        return self

    def __next__(self):
        self.n += 1
        if self.n > 3:
            raise StopIteration(self.n * 100)
        return self.n

    def send(self, v):
        return ("echo", v)

    def throw(self, exc):
        return ("caught", type(exc).__name__ if isinstance(exc, BaseException) else exc.__name__)


def over_echo():
    r = yield from Echo()
    yield ("echo done", r)


g = over_echo()
print(next(g), g.send("hi"), g.throw(TypeError), next(g), next(g), next(g))


def raising_inside():
    yield 1
    raise KeyError("from generator")


try:
    for v in raising_inside():
        print("value", v)
except KeyError as e:
    print("loop stopped by", e.args)


def finally_on_return():
    try:
        yield 1
        return
    finally:
        print("finally when the generator returns")


print(list(finally_on_return()))


def countdown(n):
    while n:
        yield n
        n -= 1


print(sum(countdown(100)), [x for x in countdown(3)], max(countdown(5)))
g = countdown(2)
print(next(g), next(g))
try:
    next(g)
except StopIteration:
    print("StopIteration at the end")
