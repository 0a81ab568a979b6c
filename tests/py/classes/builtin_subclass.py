# Classes derived from built-in types: the native part is made by
# super().__init__() or, at the latest, after __init__ returns.


class MyList(list):
    def __init__(self, *args):
        super().__init__(*args)
        self.tag = "mine"

    def total(self):
        return sum(self)


ml = MyList([3, 1, 2])
ml.append(5)
print(len(ml), ml.total(), ml[0], ml[-1], ml.tag, sorted(ml), isinstance(ml, list))
ml[0] = 10
print(ml[0], 10 in ml, list(ml))


# __init__ that never calls super().__init__(): the native part is still made,
# from the constructor's arguments.
class LazyList(list):
    def __init__(self, items):
        self.n = len(items)


ll = LazyList([1, 2])
print(ll.n, len(ll), list(ll))


class MyDict(dict):
    def get2(self, k):
        return self.get(k, -1)


md = MyDict(a=1)
md["b"] = 2
print(sorted(md.items()), md.get2("a"), md.get2("z"), "a" in md, len(md))


class MyInt(int):
    def double(self):
        return self * 2


mi = MyInt(21)
print(mi.double(), mi + 1, mi == 21, isinstance(mi, int), str(mi), hash(mi) == hash(21))


class MyStr(str):
    def shout(self):
        return self.upper() + "!"


ms = MyStr("hey")
print(ms.shout(), len(ms), ms + "x", ms == "hey", ms.startswith("h"))


class MyTuple(tuple):
    def first(self):
        return self[0]


mt = MyTuple((4, 5, 6))
print(mt.first(), len(mt), mt[1:], mt.count(5), list(mt))


# Exceptions: subclasses with extra state, printing, catching by base.
class AppError(Exception):
    pass


class CodeError(AppError):
    def __init__(self, code, msg):
        super().__init__(msg)
        self.code = code


try:
    raise CodeError(7, "bad thing")
except AppError as e:
    print(type(e).__name__, e.code, e.args, str(e), isinstance(e, Exception))

try:
    raise AppError("plain", 2)
except Exception as e:
    print(repr(e), e.args)


class WithStr(Exception):
    def __str__(self):
        return "custom text"


try:
    raise WithStr()
except WithStr as e:
    print(str(e))

# Raising the class instantiates it.
try:
    raise AppError
except AppError as e:
    print(type(e).__name__, e.args)


# Two different native bases cannot be combined.
try:
    class Both(list, dict):
        pass
except TypeError:
    print("TypeError: layout conflict")


# An exception raised from its own __init__, before super().__init__() ran.
class Early(Exception):
    def __init__(self, why):
        if why:
            raise self
        super().__init__("fine")


try:
    Early(1)
except Early as e:
    print("caught", type(e).__name__, e.args)
print(Early(0).args)


# Typed arrays as bases; methods called on the class get the instance.
class Buf(bytearray):
    def hexed(self):
        return self.hex()


bf = Buf(b"xy")
Buf.append(bf, 65)
bf.extend(b"z")
bf += b"!"
print(bytes(bf), len(bf), bf.hexed(), bf[0], bytes(bf[1:3]), b"yA" in bf)


# Immutable bases built in __new__ through super().__new__, and operators
# between instances, plain values and each other.
class Pos(int):
    def __new__(cls, v):
        return super().__new__(cls, abs(v))


class Up(str):
    def __new__(cls, s):
        return super().__new__(cls, s.upper())

    def twice(self):
        return self + self


class Pt(tuple):
    def __new__(cls, x, y):
        return super().__new__(cls, (x, y))

    @property
    def x(self):
        return self[0]


p, u, pt = Pos(-5), Up("ab"), Pt(3, 4)
print(p, p + 1, type(p).__name__, u, u.twice(), len(u), pt, pt.x, pt[1])
print("x" + u, u + "y", u == "AB", "AB" == u, u == Up("ab"), u < "B", 3 * Pos(2), Pos(2) * 3, 10 - Pos(3))
print(sorted([Up("b"), Up("a")]), Pos(1) + Pos(2), type(Pos(1) + Pos(2)).__name__)


# Instances of number subclasses where plain numbers are expected.
class MyFloat(float):
    pass


i, f = MyInt(1), MyFloat(2.5)
print([10, 20, 30][i], "abc"[i], range(5)[i], int(i), float(i), hex(i), {1: "one"}[i], i in {1})
print(-i, abs(MyInt(-3)), ~i, bool(MyInt(0)), f * 2, f > 2, int(f), str(f), float(f) + 1)
