# Name lookup: locals, globals, builtins, closures, global and nonlocal.
x = "global x"


def read_global():
    return x


def shadow():
    x = "local x"
    return x


def set_global():
    global x
    x = "changed by set_global"


print(read_global(), shadow())
set_global()
print(x)


def counter():
    n = 0

    def inc(step=1):
        nonlocal n
        n += step
        return n

    return inc


c1 = counter()
c2 = counter()
print(c1(), c1(), c1(5), c2())


def closures_over_loop():
    fs = []
    for i in range(3):
        fs.append(lambda i=i: i * 10)
    late = [lambda: i for i in range(3)]
    return [f() for f in fs], [f() for f in late]


print(closures_over_loop())


def unbound():
    try:
        print(y)
    except NameError:
        print("NameError for unbound local")
    y = 1
    del y
    try:
        y
    except NameError:
        print("NameError after del")


unbound()

try:
    undefined_name
except NameError:
    print("NameError for a missing global")


# A global shadows a builtin; deleting it uncovers the builtin again.
def len(x):
    return "my len"


print(len([1, 2]))
del len
print(len([1, 2]))


class Scope:
    a = 1
    b = a + 1

    def method(self):
        return a_global_from_method

    print("class body sees", a, b)


a_global_from_method = "module level"
print(Scope().method(), Scope.b)

# Names bound by comprehensions do not leak.
[leak for leak in range(3)]
print("leak" in globals())


def deep_closure():
    v = 1

    def f1():
        def f2():
            def f3():
                return v + 1
            return f3()
        return f2()
    v = 41
    return f1()


print(deep_closure())
