# property, descriptors with __get__/__set__/__delete__ and __set_name__,
# and __getattr__ for missing names.


class Temp:
    def __init__(self, c):
        self._c = c

    @property
    def celsius(self):
        return self._c

    @celsius.setter
    def celsius(self, v):
        if v < -273:
            raise ValueError("too cold")
        self._c = v

    @celsius.deleter
    def celsius(self):
        self._c = None

    @property
    def fahrenheit(self):
        return self._c * 9 // 5 + 32

    def _get_k(self):
        return self._c + 273

    kelvin = property(_get_k)


t = Temp(100)
print(t.celsius, t.fahrenheit, t.kelvin)
t.celsius = 0
print(t.celsius, t.fahrenheit)
try:
    t.celsius = -300
except ValueError:
    print("ValueError from setter")
try:
    t.fahrenheit = 1
except AttributeError:
    print("AttributeError: no setter")
del t.celsius
print(t.celsius)
print(type(Temp.celsius).__name__)


# Subclasses inherit properties and may override them.
class Hot(Temp):
    @property
    def celsius(self):
        return "hot"


print(Hot(5).celsius, Hot(5).fahrenheit)


# super() reaches a base property's getter with the instance.
class Hotter(Temp):
    @property
    def fahrenheit(self):
        return super().fahrenheit + 1000


print(Hotter(0).fahrenheit)


# Data descriptors with __set_name__.
class Field:
    def __set_name__(self, owner, name):
        self.name = "_" + name
        owner.fields = getattr(owner, "fields", ()) + (name,)

    def __get__(self, obj, objtype=None):
        if obj is None:
            return self
        return getattr(obj, self.name, "unset")

    def __set__(self, obj, value):
        setattr(obj, self.name, value * 2)

    def __delete__(self, obj):
        setattr(obj, self.name, "deleted")


class Record:
    a = Field()
    b = Field()


r = Record()
print(r.a, sorted(Record.fields))
r.a = 5
r.b = "x"
print(r.a, r.b, r._a)
del r.a
print(r.a)


# A non-data descriptor (only __get__).
class Const:
    def __init__(self, v):
        self.v = v

    def __get__(self, obj, objtype=None):
        return self.v


class UsesConst:
    k = Const(99)


print(UsesConst().k)


# __getattr__ is called only for names not found otherwise.
class Dyn:
    real = "real"

    def __getattr__(self, name):
        if name.startswith("x"):
            return name.upper()
        raise AttributeError(name)


dy = Dyn()
print(dy.real, dy.xyz, getattr(dy, "nope", "fallback"), hasattr(dy, "xa"))


# Properties added to a class after creation work if no subclass exists yet.
class Late:
    def __init__(self):
        self._v = 1


Late.v = property(lambda self: self._v * 10)
print(Late().v)
