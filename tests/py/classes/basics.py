# Classes: instance and class attributes, __init__, methods, class and static
# methods, attribute errors, type() and printing.


class Point:
    dims = 2

    def __init__(self, x, y=0):
        self.x = x
        self.y = y

    def norm2(self):
        return self.x * self.x + self.y * self.y

    @classmethod
    def origin(cls):
        return cls(0, 0)

    @staticmethod
    def add(a, b):
        return a + b


p = Point(3, 4)
print(p.x, p.y, p.norm2(), p.dims, Point.dims)
print(Point.origin().x, p.origin().y, Point.add(1, 2), p.add(3, 4))
print(type(p) is Point, type(Point) is type, Point.__name__, type(p).__name__)

# Instance attributes shadow class attributes; class attributes are shared.
p.dims = 3
q = Point(1)
print(p.dims, q.dims, Point.dims)
Point.dims = 5
print(q.dims)
del p.dims
print(p.dims)

# Unbound methods are plain functions.
print(Point.norm2(p), Point.norm2 is Point.__dict__["norm2"])

# Bound methods remember their instance and compare equal per instance.
m1 = p.norm2
m2 = p.norm2
print(m1(), m1 == m2, m1 == q.norm2, hash(m1) == hash(m2))

# Missing attributes.
for target, name in [(p, "nothing"), (Point, "nothing")]:
    try:
        getattr(target, name)
    except AttributeError:
        print("AttributeError", name)
try:
    del p.nothing
except AttributeError:
    print("AttributeError on del")

# Attributes added later, and hasattr/setattr/getattr.
setattr(p, "z", 9)
print(p.z, hasattr(p, "z"), hasattr(p, "w"), getattr(p, "w", "default"))


# __init__ must return None.
class BadInit:
    def __init__(self):
        return 1


try:
    BadInit()
except TypeError:
    print("TypeError from __init__")


# A class without __init__ accepts no arguments... through object.
class Empty:
    pass


e = Empty()
e.a = 1
print(e.a, isinstance(e, Empty), isinstance(e, object))


# __new__ may return an object of another class; __init__ is then skipped.
class Weird:
    def __new__(cls, flag):
        if flag:
            return 42
        return object.__new__(cls)

    def __init__(self, flag):
        self.inited = True


print(Weird(True), Weird(False).inited)


# Singleton through __new__.
class Single:
    _inst = None

    def __new__(cls):
        if cls._inst is None:
            cls._inst = super().__new__(cls)
        return cls._inst


print(Single() is Single())

# type() with three arguments makes a class.
Dyn = type("Dyn", (Point,), {"z": 7, "tot": lambda self: self.x + self.y + self.z})
d = Dyn(1, 2)
print(Dyn.__name__, d.tot(), isinstance(d, Point))
try:
    type("X", (1,), {})
except TypeError:
    print("TypeError: bad base")
try:
    type("X", (Point,))
except TypeError:
    print("TypeError: two arguments")

# Class bodies run once, top to bottom, and may compute attributes.
class Table:
    squares = [i * i for i in range(4)]
    total = sum(squares)


print(Table.squares, Table.total)
print(repr(Point) == "<class 'Point'>", str(p).startswith("<Point object at "))
print(Point.__bases__ == (object,), Dyn.__bases__ == (Point,))
