# Unbounded recursion stops with RuntimeError and leaves the interpreter usable.


def down(n):
    return down(n + 1)


def catch(fn, *args):
    try:
        fn(*args)
    except RuntimeError:
        return "RuntimeError"


print(catch(down, 0))


# Through a bound method, a closure and a generator.
class R:
    def m(self):
        return self.m()


print(catch(R().m))


def make():
    def rec():
        return rec()

    return rec


print(catch(make()))


def gen_rec():
    yield from gen_rec()


print(catch(lambda: list(gen_rec())))


# Normal calls still work afterwards.
def depth(n):
    return 0 if n == 0 else 1 + depth(n - 1)


print(depth(15))
