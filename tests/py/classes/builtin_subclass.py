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
