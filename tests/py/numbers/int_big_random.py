# Big-integer arithmetic on pseudo-random operands of up to a few hundred
# digits: every operator, both signs, checked against CPython's output.

seed = 12345


def rnd():
    # A small linear congruential generator, identical on every Python.
    global seed
    seed = (seed * 1103515245 + 12345) % 2147483648
    return seed


def big(max_digits):
    n = rnd() % max_digits + 1
    v = 0
    for _ in range(n):
        v = v * 10 + rnd() % 10
    if rnd() % 2:
        v = -v
    return v


for i in range(120):
    a = big(300)
    b = big(150)
    if b == 0:
        b = 7
    print(i, a + b, a - b, a * b)
    print(a // b, a % b, divmod(a, b) == (a // b, a % b))
    print(a & b, a | b, a ^ b, ~a)
    s = rnd() % 200
    print(a << s, a >> s, b >> (s % 40))
    print(a < b, a <= b, a == b, a != b, a > b, a >= b, a == a + 0)
    print(-a, abs(b), +a)

# Mixed small and big operands, and results that shrink back into small ints.
x = 2 ** 100
for small in (1, -1, 7, -7, 1073741823, -1073741824):
    print(x + small, x - small, small - x, x * small, x // small, x % small, small // x, small % x)
    print((x + small) - x, (x * small) // x, x & small, small | x, (x ^ small) ^ x)

# Powers.
for base in (2, -3, 10, 12345678901234567890):
    for e in (0, 1, 2, 17, 64, 100):
        print(base ** e)
print(0 ** 0, 0 ** 5, (-1) ** 1001)

# Text in every base the formatters know, and back again.
for v in (0, 1, -1, 2 ** 64 - 1, -(2 ** 70) + 3, 12345678901234567890123):
    t = (str(v), '%#x' % v, '%#o' % v, '{:#b}'.format(v), '{:x}'.format(v), '{:X}'.format(v), '{:o}'.format(v), '{:b}'.format(v))
    print(t)
    print(int(t[0]), int(t[1], 16), int(t[2], 8), int(t[3], 2), int(t[1], 0), int(t[2], 0), int(t[3], 0))
for base in range(2, 37):
    print(base, int('1z' * 20 if base == 36 else '1' * 40, base))
