# Closures: late binding over loop variables, captured defaults, nonlocal
# counters, several levels of nesting and closures with many cells.

# Each lambda sees the loop variable's final value...
late = [lambda: i for i in range(3)]
print([f() for f in late])
# ...unless the value is captured as a default.
early = [lambda i=i: i for i in range(3)]
print([f() for f in early])


def make_counter(start):
    count = start

    def inc(step=1):
        nonlocal count
        count += step
        return count

    def get():
        return count

    return inc, get


inc, get = make_counter(10)
inc()
inc(5)
print(get(), inc(), get())
# Two counters do not share their cell.
inc2, get2 = make_counter(0)
inc2()
print(get(), get2())


def outer():
    x = 1

    def middle():
        y = 2

        def inner():
            return x + y

        return inner

    x = 100  # rebinding after the inner function exists is seen by it
    return middle()


print(outer()())


# Cells and arguments together: three cells and three arguments exceed a
# small argument buffer, two cells and three arguments do not.
def three_cells():
    a, b, c = 1, 2, 3

    def f(x, y, z):
        return a + b + c + x + y + z

    return f


def two_cells():
    a, b = 10, 20

    def f(x, y, z, *rest, **kw):
        return (a, b, x, y, z, rest, sorted(kw.items()))

    return f


print(three_cells()(4, 5, 6))
print(two_cells()(1, 2, 3))
print(two_cells()(1, 2, 3, 4, k=5))


# A parameter that is captured starts with its argument value.
def adder(n):
    return lambda x: x + n


print(list(map(adder(3), [1, 2, 3])))


# A closure cell read before assignment raises NameError.
def unbound():
    def g():
        return v

    try:
        g()
    except NameError:
        print("NameError before binding")
    v = 5
    return g()


print(unbound())


# Deleting a captured variable unbinds it for the inner function too.
def deleted():
    v = 1

    def g():
        return v

    del v
    try:
        g()
    except NameError:
        print("NameError after del")


deleted()


# Closures in a class body method: __class__ is captured.
class K:
    def who(self):
        return __class__.__name__


print(K().who())


# Recursion through a closure variable.
def fact_maker():
    def fact(n):
        return 1 if n <= 1 else n * fact(n - 1)

    return fact


print(fact_maker()(10))
print(fact_maker().__name__)
