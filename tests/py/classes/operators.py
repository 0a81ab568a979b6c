# Special methods: arithmetic with reflected and in-place forms, comparisons,
# hashing, containers, iteration, calls and truth.


class V:
    def __init__(self, *c):
        self.c = list(c)

    def __repr__(self):
        return "V(%s)" % ", ".join(str(x) for x in self.c)

    def __add__(self, other):
        if isinstance(other, V):
            return V(*[a + b for a, b in zip(self.c, other.c)])
        if isinstance(other, int):
            return V(*[a + other for a in self.c])
        return NotImplemented

    def __radd__(self, other):
        return self.__add__(other)

    def __sub__(self, other):
        return V(*[a - b for a, b in zip(self.c, other.c)])

    def __mul__(self, k):
        return V(*[a * k for a in self.c])

    def __rmul__(self, k):
        return V(*[k * a for a in self.c])

    def __neg__(self):
        return V(*[-a for a in self.c])

    def __pos__(self):
        return self

    def __abs__(self):
        return sum(a * a for a in self.c)

    def __invert__(self):
        return V(*reversed(self.c))

    def __eq__(self, other):
        return isinstance(other, V) and self.c == other.c

    def __lt__(self, other):
        return abs(self) < abs(other)

    def __len__(self):
        return len(self.c)

    def __getitem__(self, i):
        return self.c[i]

    def __setitem__(self, i, v):
        self.c[i] = v

    def __delitem__(self, i):
        del self.c[i]

    def __contains__(self, x):
        return x in self.c


a, b = V(1, 2), V(10, 20)
print(a + b, a + 1, 1 + a, a - b, a * 3, 3 * a, -a, +a, abs(a), ~a)
print(a == V(1, 2), a != V(1, 2), a == b, a != b, a < b, b < a)
print(len(a), a[0], a[-1], 2 in a, 5 in a, 5 not in a)
a[0] = 7
del a[1]
print(a, bool(V()), bool(a))
try:
    a + "x"
except TypeError:
    print("TypeError: unsupported +")
# __eq__ without __hash__: unhashable.
try:
    hash(a)
except TypeError:
    print("TypeError: unhashable")


# In-place forms: __iadd__ mutates; missing __imul__ falls back to __mul__.
class Acc:
    def __init__(self):
        self.items = []

    def __iadd__(self, x):
        self.items.append(x)
        return self

    def __isub__(self, x):
        self.items.remove(x)
        return self

    def __mul__(self, k):
        r = Acc()
        r.items = self.items * k
        return r


acc = Acc()
same = acc
acc += 1
acc += 2
acc -= 1
print(acc.items, acc is same)
acc *= 2
print(acc.items, acc is same)


# Reflected operators are tried when the left operand returns NotImplemented.
class Meters:
    def __init__(self, v):
        self.v = v

    def __add__(self, other):
        return NotImplemented

    def __radd__(self, other):
        return "radd(%s)" % type(other).__name__

    def __rsub__(self, other):
        return other - self.v

    def __rtruediv__(self, other):
        return "rtruediv"

    def __rpow__(self, other):
        return other ** self.v


class Feet:
    def __add__(self, other):
        return NotImplemented


print(Feet() + Meters(1), 5 + Meters(2), 10 - Meters(3), 1 / Meters(1), 2 ** Meters(5))


# Hashing: __hash__ is used by dicts and sets; its result is truncated.
class Key:
    def __init__(self, k):
        self.k = k

    def __hash__(self):
        return hash(self.k)

    def __eq__(self, other):
        return self.k == other.k


d = {Key(1): "one", Key(2): "two"}
print(d[Key(1)], Key(2) in d, len({Key(3), Key(3)}))


class Plain:
    pass


pl = Plain()
print(hash(pl) == hash(pl), {pl: 1}[pl])


class NoHash:
    __hash__ = None


try:
    hash(NoHash())
except TypeError:
    print("TypeError: __hash__ None")


# Iteration protocol.
class Countdown:
    def __init__(self, n):
        self.n = n

    def __iter__(self):
        return self

    def __next__(self):
        if self.n <= 0:
            raise StopIteration
        self.n -= 1
        return self.n


print(list(Countdown(4)), sum(Countdown(5)))


# Iteration through __getitem__ alone.
class Seq:
    def __getitem__(self, i):
        if i >= 3:
            raise IndexError
        return i * 100


print(list(Seq()), 200 in Seq())


# __call__, __bool__, __len__ as truth, __int__, __float__.
class Fn:
    def __call__(self, *a, **k):
        return a, sorted(k)


class Truth:
    def __init__(self, t):
        self.t = t

    def __bool__(self):
        return self.t


class Sized:
    def __len__(self):
        return 0


class Num:
    def __int__(self):
        return 7

    def __float__(self):
        return 2.5


print(Fn()(1, 2, x=3), callable(Fn()), callable(Truth(1)))
print(bool(Truth(False)), bool(Truth(True)), bool(Sized()), not Sized())
print(int(Num()), float(Num()))
try:
    Truth(True)()
except TypeError:
    print("TypeError: not callable")


class BadInt:
    def __int__(self):
        return "x"


try:
    int(BadInt())
except TypeError:
    print("TypeError: __int__ returned str")


# __str__ falls back to __repr__; print uses __str__.
class R:
    def __repr__(self):
        return "R!"


class S(R):
    def __str__(self):
        return "S!"


print(R(), str(R()), repr(S()), str(S()), [S()], "%s %r" % (S(), S()))


# A comparison the left operand answers.
class Low:
    def __lt__(self, other):
        return "Low.lt"


class Other:
    pass


print(Low() < Other())
