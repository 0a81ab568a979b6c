# Operators on small integers at the edges of the one-word range, big
# integers, mixed types, reflected and in-place forms, comparisons and
# membership.
lo = -(2 ** 30)
hi = 2 ** 30 - 1
print(-lo, abs(lo), hi + 1, hi * 2, lo - 1, lo * -1, lo // -1)
print(1 << 30, 1 << 31, 1 << 64, (hi << 1) >> 1, 3 << 0)
print(1 >> 100, -1 >> 100, -8 >> 1, 255 >> 4, -(2 ** 31) >> 31)
print(7 // 2, -7 // 2, 7 // -2, -7 // -2, 7 % -2, -7 % 2, 7 % 2, -7 % -2)
print(divmod(7, -2), divmod(-7, 2), divmod(2 ** 40, 7))
print(2 ** -1, 2 ** 10, (-2) ** 31, 3 ** 40, 0 ** 0, (-1) ** 1001)
print(5 / 2, -5 / 2, 6 / 3)
print(~0, ~hi, ~lo, -0, +5, not 0, not 5)
print(0xFF & 0x0F, 0xF0 | 0x0F, 0xFF ^ 0x0F, -1 & 0xFF)
print(10 * 2 ** 40 // 3, (2 ** 62 + 1) % 1000, -(2 ** 70) // 3)

for label, fn in [
    ("shift by -1", lambda: 1 << -1),
    ("right shift by -1", lambda: 1 >> -1),
    ("floor divide by 0", lambda: 7 // 0),
    ("modulo by 0", lambda: 7 % 0),
    ("divide by 0", lambda: 7 / 0),
    ("divmod by 0", lambda: divmod(7, 0)),
    ("big divided by 0", lambda: (2 ** 80) // 0),
]:
    try:
        fn()
    except (ValueError, ZeroDivisionError) as e:
        print(label, type(e).__name__)

for label, fn in [
    ("int + str", lambda: 1 + "a"),
    ("str - str", lambda: "a" - "b"),
    ("3 in 5", lambda: 3 in 5),
    ("unary on list", lambda: -[1]),
    ("ordering of int and str", lambda: 1 < "x"),
    ("None + None", lambda: None + None),
]:
    try:
        fn()
        print(label, "no error")
    except TypeError:
        print(label, "TypeError")

print(1 == 1.0, 2 < 2.5, 3 >= 3, 1 != 2, "a" < "b", [1, 2] < [1, 3], (1, 2) == (1, 2))
print(None is None, [] is not [], 3 in [1, 2, 3], 4 not in (1, 2))
print("ell" in "hello", "z" not in "hello", 2 in {1: 0, 2: 0}, 5 in range(10))


class Seq:
    """Has __getitem__ only: `in` and iteration go through it."""

    def __getitem__(self, i):
        if i >= 4:
            raise IndexError
        return i * i


print(9 in Seq(), 5 in Seq(), list(Seq()))


class V:
    def __init__(self, v):
        self.v = v

    def __add__(self, other):
        return V(self.v + (other.v if isinstance(other, V) else other))

    def __radd__(self, other):
        return V(other * 1000 + self.v)

    def __iadd__(self, other):
        self.v += other * 100
        return self

    def __sub__(self, other):
        return NotImplemented

    def __rsub__(self, other):
        return "rsub from %r" % (other,)

    def __lt__(self, other):
        return self.v < other.v

    def __eq__(self, other):
        return isinstance(other, V) and self.v == other.v

    def __repr__(self):
        return "V(%d)" % self.v


a = V(1)
print(a + 2, 3 + a, a + V(5), 4 - a)
b = a
b += 1
print(b, a is b, V(1) < V(2), V(3) == V(3), V(3) != V(4))
n = 5
n += 2
n -= 1
n *= 3
n //= 4
n **= 2
n %= 7
n <<= 3
n >>= 1
n |= 1
n ^= 6
n &= 0xF
print(n)
lst = [1]
alias = lst
lst += [2]
print(lst, alias is lst)
t = (1,)
t2 = t
t += (2,)
print(t, t2)
print(True + True, True * 3, False - 1, hash(1) == hash(True))


class Right:
    """Only the right operand knows the operation."""

    def __gt__(self, other):
        return "Right.gt"

    def __ge__(self, other):
        return "Right.ge"

    def __radd__(self, other):
        return "Right.radd"


r = Right()
print(5 < r, 2 ** 70 < r, 1.5 < r, "s" <= r, 5 + r, [1] + r)
try:
    r < 5
except TypeError:
    print("no ordering on either side: TypeError")
