# Arbitrary-precision integers: factorial, powers and digit sums.
def fact(n):
    r = 1
    for i in range(2, n + 1):
        r *= i
    return r


def digits(n):
    s = 0
    while n:
        n, d = divmod(n, 10)
        s += d
    return s


r = None
for k in range(300):
    f = fact(300 + k)
    r = (digits(f), (3 ** (500 + k)) % 1000007, len(str(2 ** (2000 + k))))
print(r)
