# The small builtins and their errors.
def check(f, *args, **kw):
    try:
        print("ok", repr(f(*args, **kw)))
    except Exception as e:
        print(type(e).__name__)

print(abs(-3), abs(3), abs(-2**40), abs(-1.5), abs(True))
check(abs, "x")
print(all([]), all([1, 2]), all([1, 0]), any([]), any([0, 0, 3]), any(x > 5 for x in range(10)))
check(all, 5)
print(bin(5), bin(0), bin(-3), hex(255), hex(-1), oct(8), oct(0), hex(2**40))
print(callable(len), callable(1), callable(lambda: 0), callable(int), callable("s"))
class C:
    def __call__(self):
        return 1
class D:
    pass
print(callable(C()), callable(D()), callable(C))
print(chr(65), chr(0x3b1), chr(0x1F600) == "\U0001F600", ord("A"), ord("\u00e9"), ord(b"z"), ord("\U0001F600"))
check(chr, 0x110000)
check(chr, -1)
check(ord, "ab")
check(ord, "")
check(ord, 5)
check(ord, b"ab")
print(divmod(7, 2), divmod(-7, 2), divmod(7, -2))
check(divmod, 7, 0)
print(hash(1) == hash(1), hash("a") == hash("a"), hash(True) == hash(1))
check(hash, [1])
x = object()
print(id(x) == id(x), id(1) == id(1), id(x) != id(object()))
print(isinstance(1, int), isinstance("s", (int, str)), isinstance(1, (str, list)))
check(isinstance, 1, 2)
print(len("abc"), len([1]), len({}), len(range(3)), len(b"xy"))
check(len, 5)
print(pow(2, 10), pow(2, -1), pow(-2, 3))
print(repr("a'b"), repr(1), repr([None]), repr(()))
print(sum([1, 2, 3]), sum([], 10), sum([[1], [2]], []), sum((0.5, 0.5)), sum(range(5), -10))
check(sum, ["a", "b"])
check(sum, [1], "")
it = iter([1, 2])
print(next(it), next(it))
check(next, it)
check(next, [1])
check(iter, 3)
print(list(iter(range(3))))
g = (x for x in [])
check(next, g)
def ret():
    return 5
    yield
try:
    next(ret())
except StopIteration as e:
    print("StopIteration", e.value)
print(NotImplemented is NotImplemented, ... is Ellipsis)
print(globals()["__name__"], "check" in globals(), locals() is globals())
