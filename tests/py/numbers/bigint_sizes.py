# Big-integer results of every length around the digit, limb and storage
# boundaries: products of odd and even lengths, quotients whose floor
# correction carries into a new digit, decimal text around nine-digit
# chunks, and values that shrink back or only just grow.

# Products and squares of all-ones numbers of 1 to 14 sixteen-bit digits
# (odd and even lengths, the widest carries), and of mixed signs.
ones = [2 ** (16 * k) - 1 for k in range(1, 15)]
for i, a in enumerate(ones):
    row = []
    for b in ones[i:]:
        row.append((a * b) % 1000000007)
        row.append(((-a) * b) >> (16 * i))
    print(i, a * a == a ** 2, a * a, row)
print([(a * 65535, a * 2 ** 31, (-a) * 3) for a in ones[:6]])
for e in (2, 3, 5, 16, 31, 33):
    print(e, [((k + 2) ** e) * ((k + 3) ** e) for k in (10 ** 6, 2 ** 40, 3 ** 50)])

# The floor correction of a quotient whose magnitude is all ones carries
# into one more digit; divisors of one and of several digits, every sign.
for k in (1, 2, 3, 4, 7, 12, 13):
    q = 2 ** (16 * k) - 1
    for d in (3, 65535, 2 ** 20 + 1, 2 ** 100 + 7):
        a = q * d + 1
        for sa, sd in ((1, 1), (-1, 1), (1, -1), (-1, -1)):
            x, y = sa * a, sd * d
            print(k, x // y, x % y, divmod(x, y), (x // y) * y + x % y == x)

# Division by one digit, including 1 and the largest digit, on numbers of
# odd and even digit counts.
n = 7 ** 300
for d in (1, 2, 3, 10, 255, 256, 257, 10000, 65535, 65536):
    for x in (n, -n, n >> 16, -(n >> 16), n + 1):
        print(d, divmod(x, d), x // -d, x % -d)

# Decimal and other bases around the text conversion's chunk sizes.
for k in (8, 9, 10, 17, 18, 19, 26, 27, 28, 36, 45, 80, 81):
    for v in (10 ** k - 1, 10 ** k, 10 ** k + 1, -(10 ** k) - 7):
        print(k, v, str(v) == repr(v), len(str(v)), '{:,}'.format(v), '%x' % v)
for v in (2 ** 64, 2 ** 199 - 1, -(3 ** 140), 65535 ** 11):
    print(bin(v), oct(v), hex(v), '{:_x}'.format(v), '{:_b}'.format(v))

# Text and bytes back to numbers (digit storage sized from the text).
for t, base in (('9' * 100, 10), ('f' * 64, 16), ('1' * 200, 2), ('z' * 30, 36), ('0' * 50 + '123', 10),
                ('7' * 77, 8), ('-' + '5' * 60, 10), ('1_000_000_000_000_000_000_000', 10)):
    v = int(t, base)
    print(v, int(str(v)) == v)
print(int.from_bytes(bytes(range(1, 40)), 'big'), int.from_bytes(bytes(range(200, 255)), 'little'))
print([int(f) for f in (2.0 ** 100, -(2.0 ** 127), 1.5 * 2 ** 90, -1.25 * 2 ** 120, 1048575.0 * 2 ** 60)])

# Results that shrink back to a small int or to far fewer digits, and
# results that need just one digit more than their operands.
big = 2 ** 400
print((big + 5) - big, (big + 2 ** 300) - big, big - (big - 1), (big * 3) // big, big // (big // 7))
print(-(big - 1) - 1 == -big, (big - 1) + 1 == big, ~(big - 1), -(-big), abs(-big) == big)
print([(2 ** k - 1) + 1 == 2 ** k for k in (16, 32, 48, 64, 191, 192, 193, 208)])
print([(2 ** k) >> (k - 3) for k in (31, 48, 64, 191, 192, 200)], [((2 ** k) << 5) >> 5 == 2 ** k for k in (190, 192)])
print((big - 1) & (2 ** 100 - 1) == 2 ** 100 - 1, (big | 1) ^ big, -big & 0xFFFF, -big | 0xFFFF)
