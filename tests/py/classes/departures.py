# Where classes behave differently from CPython by design.


# A property added to a class that already has a subclass is refused: the
# subclass could not see it.
class Base:
    pass


class Derived(Base):
    pass


try:
    Base.p = property(lambda self: 1)
except AttributeError:
    print("AttributeError: already subclassed")
# Plain attributes are still fine.
Base.q = 5
print(Derived().q)


# An instance's __dict__ is a read-only snapshot.
class Obj:
    def __init__(self):
        self.a = 1


o = Obj()
d = o.__dict__
print(d)
try:
    d["b"] = 2
except TypeError:
    print("TypeError: read-only __dict__")
o.c = 3
print(sorted(d), sorted(o.__dict__))


# Depth-first lookup: C(B, A) with B(A) finds B's, then A's, attributes.
class A:
    x = "A"
    y = "A"


class B(A):
    x = "B"


class C(B, A):
    pass


print(C.x, C().y)


# __getattr__ is never asked for the descriptor protocol names.
class Greedy:
    def __getattr__(self, name):
        return "got " + name


g = Greedy()
print(g.anything)
for name in ("__get__", "__set__", "__delete__", "__set_name__", "__getattr__"):
    print(name, hasattr(g, name))

# super() takes exactly two arguments (the compiler supplies them for the
# argument-less form).
try:
    super(Derived)
except TypeError:
    print("TypeError: one-argument super")
