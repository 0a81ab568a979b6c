# `type`, `object`, `super` and the wrappers, called directly.


class A:
    def f(self):
        return "A.f"


class B(A):
    def f(self):
        return "B.f+" + super().f()


b = B()
print(type(b) is B, type(B) is type, type(type) is type, type(3) is int, type("s") is str)
print(super(B, b).f(), B.f(b))
print(isinstance(object(), object), type(object()) is object)
try:
    object(1)
except TypeError:
    print("TypeError: object() takes no arguments")
print(object.__init__(b))
# object.__new__ only makes instances of user classes.
n = object.__new__(B)
print(type(n) is B, n.f())
try:
    object.__new__(int)
except TypeError:
    print("TypeError: __new__ of a built-in")

# super() argument checks.
for bad in [lambda: super(1, b), lambda: super(int, b)]:
    try:
        bad()
    except TypeError:
        print("TypeError: super")


# super with a class as second argument, from a class method.
class Base:
    @classmethod
    def make(cls):
        return "made " + cls.__name__


class Derived(Base):
    @classmethod
    def make(cls):
        return super().make() + "!"


print(Derived.make(), super(Derived, Derived).make())

# staticmethod and classmethod take exactly one argument.
for wrapper in (staticmethod, classmethod):
    try:
        wrapper()
    except TypeError:
        print("TypeError:", wrapper.__name__)


# A static method stored after class creation stays unbound.
def free(x):
    return x * 2


A.twice = staticmethod(free)
A.cm = classmethod(lambda cls, y: (cls.__name__, y))
print(b.twice(4), A.twice(5), b.cm(1), B.cm(2))

# Class attributes seen through type().
print(type(b).__name__, type(b).__bases__ == (A,), type(b).f is B.f)

# __class__ of instances and classes.
print(b.__class__ is B, B.__class__ is type)

# A class body can read names defined earlier in it and at module level.
TOP = 7


class Body:
    a = TOP
    b = a * 2

    def get(self):
        return self.a + self.b


print(Body().get(), Body.b)

# Methods may be replaced on the class and on one instance.
Body.get = lambda self: "patched"
x = Body()
x.get2 = lambda: "instance attr"
print(x.get(), x.get2())
