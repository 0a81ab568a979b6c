# Code shapes whose stacks the compiled-file loader checks (finally blocks
# entered by returns and unwinds, loops and counters inside handlers, with
# blocks, generators, closures, comprehensions): run from source and, by
# run_vry_tests.py, from a .vry file, with the same output.
class CM:
    def __enter__(self):
        return self
    def __exit__(self, *a):
        return False

def f1(xs):
    for x in xs:
        try:
            if x == 1:
                continue
            if x == 3:
                break
        finally:
            for y in range(2):
                if y:
                    pass
    else:
        return "else"
    return "broke"

def f2():
    try:
        return 1
    finally:
        try:
            pass
        finally:
            for i in range(3):
                if i == 1:
                    return i

def f3():
    for i in range(3):
        with CM() as f:
            try:
                if i == 1:
                    continue
                if i == 2:
                    break
            except ValueError as e:
                return e
    return i

def gen():
    try:
        yield 1
        try:
            yield 2
        finally:
            yield 3
    finally:
        yield 4

def f4():
    n = 0
    def inner():
        nonlocal n
        n += 1
        return [lambda k=i: k + n for i in range(3)]
    return [g() for g in inner()]

class A:
    def m(self):
        return "A"
class B(A):
    def m(self):
        return super().m() + "B"

def f5(*a, **kw):
    d = {k: v for k, v in kw.items()}
    s = {x for x in a}
    l = [x * 2 for x in a if x]
    t = tuple(x for x in a)
    lst = list(a)
    del lst[0]
    del lst[0:1]
    return d, sorted(s), l, t, lst, f5.__name__

def f6(x):
    while x:
        try:
            x -= 1
            if x == 2:
                raise KeyError(x)
        except KeyError as e:
            try:
                return "except %s" % e
            finally:
                x = 0
        else:
            continue
        finally:
            pass
    else:
        return "while-else"

def f7():
    try:
        try:
            raise ValueError("a")
        except ValueError:
            raise TypeError("b")
    except TypeError as e:
        return str(e) + str(e.__context__)

async def agen():
    return 5

def f8(a, b=2, *c, d, e=5, **f):
    return a < b < 10 and (a if a else b), c, d, e, f

def f9():
    x = [1, 2, 3]
    a, *b = x
    [c, d], e = (4, 5), 6
    return a, b, c, d, e, (y := 7), y

print(f1([0, 1, 2]), f1([0, 3]))
print(f2(), f3(), list(gen()), f4(), B().m())
print(f5(0, 1, 2, k=3))
print(f6(5), f6(0), f7())
c = agen()
try:
    c.send(None)
except StopIteration as s:
    print("coro", s.value)
print(f8(1, d=4), f8(0, 3, 9, d=1, z=2))
print(f9())
g = gen()
print(next(g), next(g))
print(list(g))
print([i for i in range(10) if i % 2 for j in range(i) if j == 1])
print(sum(x for x in range(5) for y in range(x)))
