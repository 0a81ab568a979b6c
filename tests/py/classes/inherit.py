# Inheritance: single and multiple, super() with and without arguments, and
# the depth-first, left-to-right lookup order.


class A:
    def who(self):
        return "A"

    def chain(self):
        return ["A"]

    def hello(self):
        return "hello from A"


class B(A):
    def who(self):
        return "B"

    def chain(self):
        return ["B"] + super().chain()


class C(A):
    def who(self):
        return "C"

    def chain(self):
        return ["C"] + super().chain()

    def hello(self):
        return "hello from C"


class D(B, C):
    def chain(self):
        return ["D"] + super().chain()


d = D()
print(d.who(), isinstance(d, A), issubclass(D, C), issubclass(C, B))
# Depth first: D, B, A before C. So A.hello wins over C.hello.
print(d.hello())
print(d.chain())


# super() with explicit arguments and from a class method.
class Base:
    def __init__(self, v):
        self.v = v

    @classmethod
    def make(cls):
        return cls(1)

    def describe(self):
        return "Base(%d)" % self.v


class Child(Base):
    def __init__(self, v):
        super(Child, self).__init__(v * 10)

    @classmethod
    def make(cls):
        obj = super().make()
        obj.tag = cls.__name__
        return obj

    def describe(self):
        return "Child<" + super().describe() + ">"


c = Child.make()
print(c.v, c.tag, c.describe(), type(c).__name__)


# Three-level chain of __init__ through super().
class L1:
    def __init__(self):
        self.trail = ["L1"]


class L2(L1):
    def __init__(self):
        super().__init__()
        self.trail.append("L2")


class L3(L2):
    def __init__(self):
        super().__init__()
        self.trail.append("L3")


print(L3().trail)


# Class attributes are found through the bases; overriding in a subclass.
class Cfg:
    size = 1
    name = "cfg"


class Sub(Cfg):
    size = 2


print(Sub.size, Sub.name, Sub().name)


# isinstance and issubclass with tuples and object.
print(isinstance(d, (int, C)), isinstance(3, (str, object)), issubclass(D, (int, str)))
print(issubclass(KeyError, LookupError), isinstance(KeyError(), Exception), issubclass(D, object))
for bad in [lambda: isinstance(1, 2), lambda: issubclass(1, int), lambda: issubclass(D, (A, 3))]:
    try:
        bad()
    except TypeError:
        print("TypeError")


# A method of a base calling an overridden method dispatches on the instance.
class Shape:
    def area(self):
        return 0

    def report(self):
        return "%s:%d" % (self.kind(), self.area())

    def kind(self):
        return "shape"


class Sq(Shape):
    def __init__(self, s):
        self.s = s

    def area(self):
        return self.s * self.s

    def kind(self):
        return "square"


print(Sq(3).report(), Shape().report())
