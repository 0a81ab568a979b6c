# Generators: pipelines, generator expressions, send/throw/close, yield from
# with return values, and the errors of the protocol.


def count(n):
    i = 0
    while i < n:
        yield i
        i += 1


def squares(it):
    for x in it:
        yield x * x


def evens(it):
    return (x for x in it if x % 2 == 0)


print(list(evens(squares(count(10)))))
print(sum(x for x in range(5)), list(zip(count(3), "abc")))

# A generator that returns a value: next raises StopIteration carrying it.
def returns(v):
    yield 1
    return v


g = returns(42)
print(next(g))
try:
    next(g)
except StopIteration as e:
    print("StopIteration", e.value)
# Once finished, it stays finished.
try:
    next(g)
except StopIteration as e:
    print("again", e.value)


# yield from delegates and produces the delegate's return value.
def delegator():
    r = yield from returns("done")
    yield "got " + r
    r2 = yield from [7, 8]
    yield r2


print(list(delegator()))


# send: values become the value of the yield expression.
def accumulator():
    total = 0
    while True:
        x = yield total
        if x is None:
            break
        total += x
    return total


acc = accumulator()
print(acc.send(None), acc.send(5), acc.send(10))
try:
    acc.send(None)
except StopIteration as e:
    print("total", e.value)

# Sending a value into a generator that has not started is a TypeError.
acc2 = accumulator()
try:
    acc2.send(1)
except TypeError:
    print("TypeError: just-started")
print(acc2.send(None))


# throw: the exception appears at the yield; the generator may handle it.
def catcher():
    while True:
        try:
            yield "waiting"
        except ValueError as e:
            yield "caught " + str(e)


c = catcher()
next(c)
print(c.throw(ValueError("boom")))
print(next(c))
print(c.throw(ValueError, ValueError("second")))
try:
    c.throw(KeyError("k"))
except KeyError as e:
    print("propagated", type(e).__name__, e.args)


# close runs finally blocks; a generator that yields from finally is an error.
def with_finally(log):
    try:
        yield 1
        yield 2
    finally:
        log.append("finally")


log = []
w = with_finally(log)
next(w)
w.close()
print(log)
w.close()  # closing again does nothing
print(list(w))


def stubborn():
    try:
        yield 1
    finally:
        yield 2


s = stubborn()
next(s)
try:
    s.close()
except RuntimeError:
    print("RuntimeError: ignored GeneratorExit")


def swallows():
    try:
        yield 1
    except GeneratorExit:
        print("saw GeneratorExit")
        raise


sw = swallows()
next(sw)
sw.close()
# close on a generator that never started does not run its body.
never = swallows()
never.close()
print(list(never))


# Closing a delegating generator closes the delegate first.
def inner_gen(log):
    try:
        yield "inner"
    finally:
        log.append("inner closed")


def outer_gen(log):
    try:
        yield from inner_gen(log)
    finally:
        log.append("outer closed")


log = []
og = outer_gen(log)
print(next(og))
og.close()
print(log)


# A StopIteration raised inside a generator becomes RuntimeError.
def raises_stop():
    yield 1
    raise StopIteration


try:
    list(raises_stop())
except RuntimeError:
    print("RuntimeError from StopIteration")


# A generator cannot resume itself.
def reentrant():
    yield next(me)


me = reentrant()
try:
    next(me)
except ValueError:
    print("ValueError: already executing")


# Generator expressions capture the first iterable at creation.
src = [1, 2, 3]
ge = (x * 10 for x in src)
src = [9]
print(list(ge))

# Argument errors are raised at the call, before the first next.
def needs_two(a, b):
    yield a + b


try:
    needs_two(1)
except TypeError:
    print("TypeError at call")


# Generators as methods and infinite generators with break.
class Tree:
    def __init__(self, value, *children):
        self.value = value
        self.children = children

    def walk(self):
        yield self.value
        for child in self.children:
            yield from child.walk()


t = Tree(1, Tree(2, Tree(3)), Tree(4))
print(list(t.walk()))


def naturals():
    n = 0
    while True:
        yield n
        n += 1


out = []
for n in naturals():
    if n > 4:
        break
    out.append(n)
print(out)
print(type(naturals()).__name__)
