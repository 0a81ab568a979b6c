# Expressions the parser folds to constants give the values the operators
# give at run time, and what cannot be folded still runs (and raises) then.

print(2 ** 10, 2 ** 30, 2 ** 62, 1 << 100, -(1 << 70))
print(1 + 2 * 3 - 4, -5 // 2, 7 % -3, -7 % 3, ~5, +4, -(-3))
print(1 | 6 ^ 3 & 2, 0xff & ~0x0f, 1 << 3 >> 1)
print(7 / 2, 2 ** -1, 1.5 * 2, 3 // 2.0)
print(0x3fffffff + 1, -0x40000000 - 1, 0x3fffffff * 4)
print((1), (1,), 1, 2, (1, 'a', (2, 3)), ())
print(((), 1), [1, 2], (1, [2]))

def boom():
    print("called")
    return 0

print(True or boom(), False and boom(), None or 5, 0 or 3, 1 and 4)
a, b = 10, 20
print(a and True and b, a or 0, 0 or a, not 0, not "a", not (), not a)

for op in ("1 / 0", "1 // 0", "1 % 0", "2 @ 3", "1.5 | 1", "~1.5"):
    try:
        print(op, eval(op))
    except (ZeroDivisionError, TypeError) as e:
        print(op, type(e).__name__)

try:
    print(1 / 0)
except ZeroDivisionError:
    print("ZeroDivisionError at run time")

t = 1, 2, 3
print(t, type(t) is tuple, t[1:])
l1 = [1, 2]
l2 = [1, 2]
l1.append(3)
print(l1, l2)

import errno
print(errno.ENOENT, errno.ENOENT + 1 == 3)

s = "x"
print(s + "y", "a" + "b", "ab" * 2)
