# Membership and insertion in sets of small ints that fill their tables
# (long runs of ints), with other kinds of items and deleted slots among them.


def check(s, probes):
    return [v in s for v in probes]


for n in (5, 29, 37, 300, 1223, 4000):
    s = set()
    for i in range(n):
        s.add((i * 7919) % (n + 3))
    probes = [-1, 0, 1, n, n + 1, n + 2, n + 3, 2 * n, -n, (1 << 30) - 1, -(1 << 30)]
    print(n, len(s), check(s, probes))
    # deleted slots in the runs, then re-adds
    for i in range(0, n, 3):
        s.discard((i * 7919) % (n + 3))
    print(len(s), check(s, probes), sum(1 for v in range(n + 3) if v in s))
    for i in range(0, n, 6):
        s.add((i * 7919) % (n + 3))
    print(len(s), sum(1 for v in range(-5, n + 8) if v in s))

# words that look alike: negative ints, ints beyond a small int, floats,
# bools and strings among small ints
s = set(range(-50, 50))
s.add(1 << 40)
s.add(2.5)
s.add("x")
s.add(-(1 << 40))
print(len(s), True in s, 1.0 in s, 2.5 in s, (1 << 40) in s, "x" in s, "y" in s, 50 in s, -51 in s)
print(sorted(v for v in s if isinstance(v, int) and not -50 <= v < 50))
s2 = {True, 2, 3, 4, 5, 6, 7, 8}
print(1 in s2, 0 in s2, len(s2), 1.0 in s2)
s3 = set(range(1000))
s3 ^= set(range(500, 1500))
print(len(s3), 499 in s3, 500 in s3, 1499 in s3, 1500 in s3)
print(len(s3 & set(range(0, 2000, 7))), len(s3 | set(range(-10, 10))), len(s3 - set(range(250, 750))))
