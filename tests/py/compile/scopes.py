# Name resolution decided by the compiler: locals, cells, free variables,
# globals, class bodies, comprehensions and the implicit __class__ cell.

g = "global"

def read_global():
    return g

def shadow_local():
    g = "local"
    return g

def declared_global():
    global g
    g = "rebound"

print(read_global(), shadow_local())
declared_global()
print(g)
g = "global"

# A closure sees later rebinding of the cell (late binding).
def counter():
    n = 0
    def inc():
        nonlocal n
        n += 1
        return n
    def get():
        return n
    return inc, get

inc, get = counter()
inc(); inc()
print(get(), inc(), get())

# A variable passed through an intermediate scope that never uses it itself.
def outer():
    x = "outer-x"
    def middle():
        def inner():
            return x
        return inner
    return middle()()

print(outer())

# Parameters captured by inner functions keep their slot.
def param_cell(a, b):
    def f():
        return a + b
    a = a * 10
    return f()

print(param_cell(1, 2))

# Class bodies do not create enclosing scopes for their methods.
x = "module x"
class C:
    x = "class x"
    def m(self):
        return x
    y = [x for _ in range(1)]
print(C().m(), C.x, C.y)

# Closures created in a loop share the loop variable's cell.
def make():
    fs = []
    for i in range(3):
        fs.append(lambda: i)
    return [f() for f in fs]
print(make())

# Default values capture at definition time.
def make_defaults():
    fs = []
    for i in range(3):
        fs.append(lambda i=i: i)
    return [f() for f in fs]
print(make_defaults())

# Comprehension variables do not leak; the walrus target binds outside.
def comp_scope():
    v = "kept"
    r = [v for v in range(3)]
    total = 0
    s = [total := total + k for k in range(4)]
    return v, r, s, total
print(comp_scope())

# super() without arguments and __class__ in methods.
class Base:
    def who(self):
        return "Base"
class Derived(Base):
    def who(self):
        return "Derived/" + super().who()
    def cls(self):
        return __class__.__name__
print(Derived().who(), Derived().cls())

# Nested functions with the same local names do not interfere.
def twice():
    def a():
        t = 1
        return t
    def b():
        t = 2
        return t
    return a() + b()
print(twice())

# Unbound local: a local that is only assigned later.
def unbound():
    try:
        print(q)
    except NameError:
        print("NameError")
    q = 1
unbound()

def annotated():
    y: int
    try:
        return y
    except NameError:
        return "unbound y"
print(annotated())

# del of locals, cells and globals.
def deleter():
    a = 1
    del a
    try:
        a
    except NameError:
        print("a deleted")
    c = 2
    def use():
        return c
    del c
    try:
        use()
    except NameError:
        print("cell deleted")
deleter()
tmp = 5
del tmp
print("tmp" in globals())

# Classes, generator expressions and nested functions inside functions.
def f():
    v = "fv"
    class K:
        w = v
        def m(self):
            return v
    return K.w, K().m()
print(f())

def g(n):
    return list(x * n for x in range(3)), {k: n for k in "ab"} == {"a": n, "b": n}, {n + 1 for _ in "x"}
print(g(5))

def h():
    a = 1
    def i():
        b = 2
        def j():
            return a + b
        return j
    return i()()
print(h())

class Outer:
    def meth(self):
        q = 10
        def inner():
            return q + 1
        return inner()
    class Inner:
        z = 3
print(Outer().meth(), Outer.Inner.z)

def star_cell(*args, **kw):
    def use():
        return args, sorted(kw)
    return use()
print(star_cell(1, 2, a=3))

def kwonly_cell(a, *, b):
    return (lambda: a + b)()
print(kwonly_cell(1, b=2))

x = 0
def glob_in_nested():
    def set_x():
        global x
        x = 42
    set_x()
glob_in_nested()
print(x)

def nonlocal_deep():
    v = 0
    def a():
        def b():
            nonlocal v
            v += 5
        b()
    a()
    return v
print(nonlocal_deep())

def gen_closure():
    total = 0
    def add(n):
        nonlocal total
        total += n
        yield total
    for _ in add(3): pass
    return total
print(gen_closure())
