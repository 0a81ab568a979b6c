# Decorators: plain, with arguments, stacked, on methods and classes.
# env: KESTREL_PYSTACK_SIZE=16384

calls = []


def trace(fn):
    def wrapper(*args, **kwargs):
        calls.append(fn.__name__)
        return fn(*args, **kwargs)

    return wrapper


def repeat(n):
    def deco(fn):
        def wrapper(*args):
            return [fn(*args) for _ in range(n)]

        return wrapper

    return deco


@trace
def add(a, b=2):
    return a + b


@repeat(3)
@trace
def hello(name):
    return "hi " + name


print(add(1), add(1, b=5), add(a=3))
print(hello("x"))
print(calls)


def register(registry):
    def deco(cls):
        registry[cls.__name__] = cls
        return cls

    return deco


REG = {}


@register(REG)
class Alpha:
    pass


@register(REG)
class Beta:
    pass


print(sorted(REG))


class Memo:
    def __init__(self, fn):
        self.fn = fn
        self.cache = {}

    def __call__(self, n):
        if n not in self.cache:
            self.cache[n] = self.fn(n)
        return self.cache[n]


@Memo
def fib(n):
    return n if n < 2 else fib(n - 1) + fib(n - 2)


print(fib(60), len(fib.cache))


def method_deco(fn):
    def wrapper(self, x):
        return fn(self, x * 2)

    return wrapper


class Box:
    def __init__(self):
        self.items = []

    @method_deco
    def put(self, x):
        self.items.append(x)
        return self


print(Box().put(1).put(2).items)
