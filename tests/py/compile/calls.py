# Definitions with defaults, keyword-only and star parameters; calls with
# star and double-star arguments; decorators; generators and lambdas.

def f(a, b=2, *args, c, d=4, **kw):
    return (a, b, args, c, d, sorted(kw.items()))

print(f(1, c=3))
print(f(1, 2, 3, 4, c=5, e=6))
print(f(*[1, 2, 3], c=0, **{"d": 9, "z": 1}))
print(f(1, *(2,), *[3, 4], c=1))
print(f(c=0, a=1))

def kwonly(*, x, y=1):
    return x, y
print(kwonly(x=0), kwonly(y=2, x=3))
try:
    kwonly(1)
except TypeError:
    print("TypeError positional")

# Defaults are evaluated once, at definition.
def accumulate(v, into=[]):
    into.append(v)
    return into
accumulate(1)
print(accumulate(2))

counter = [0]
def side():
    counter[0] += 1
    return counter[0]
def default_once(x=side()):
    return x
print(default_once(), default_once(), counter)

# Keyword arguments before star arguments, double star merging.
def show(*a, **k):
    return a, sorted(k.items())
print(show(1, x=1, *[2, 3]))
print(show(**{"a": 1}, b=2))
print(show(*"ab", *"cd"))
args = list(range(35))
print(len(show(*args)[0]))

# A generator expression as the only argument.
print(sum(v * v for v in range(4)))
print(list(x for x in "abc" if x != "b"))

# Method calls with keywords.
class K:
    def m(self, a, b=0, *, c=1):
        return a + b + c
k = K()
print(k.m(1), k.m(1, 2, c=3), K.m(k, 1))

# Decorators apply bottom-up and get the function before storing it.
trace = []
def deco(tag):
    def wrap(fn):
        trace.append(tag)
        def inner(*a):
            return tag + fn(*a)
        return inner
    return wrap
@deco("1")
@deco("2")
def base(s):
    return s
print(base("x"), trace)

def plain(fn):
    return lambda: "plain:" + fn()
@plain
def g():
    return "g"
print(g())

class Deco:
    @staticmethod
    def s():
        return "static"
    @classmethod
    def c(cls):
        return cls.__name__
print(Deco.s(), Deco.c())

# Generators: yield, send, yield from with a return value.
def gen():
    got = yield 1
    yield got
    return "done"
it = gen()
print(next(it), it.send("sent"))
try:
    next(it)
except StopIteration as e:
    print("stop", e.args)

def delegate():
    r = yield from gen()
    yield r
print(list(delegate()))

def squares(n):
    for i in range(n):
        yield i * i
print(list(squares(4)))

# Lambdas with defaults and nested lambdas.
add = lambda a, b=10: a + b
print(add(1), add(1, 2), (lambda: lambda: 7)()())

# Class definitions with bases and keyword-free calls.
class A:
    def __init__(self, v):
        self.v = v
class B(A):
    pass
class E():
    pass
print(B(3).v, E.__name__, B.__mro__[1].__name__ if hasattr(B, "__mro__") else "A")

# Recursion.
def fact(n):
    return 1 if n <= 1 else n * fact(n - 1)
print(fact(10))

# Bases passed with * and ** in a class statement.
bases = [A]
class S(*bases):
    pass
class T(A, **{}):
    pass
print(issubclass(S, A), issubclass(T, A), S(1).v)
