# Sorting compares small ints, strings and tuples of them without the
# operator dispatch; the order must match the dispatch in every mix.
x = 5


def rnd(n):
    global x
    x = (x * 1103515245 + 12345) & 0x3FFFFFFF
    return x % n


ints = [rnd(1 << 30) - (1 << 29) for _ in range(300)] + [0, -1, 1, (1 << 30) - 1, -(1 << 30)]
print(sorted(ints) == sorted(ints, key=lambda v: v), sorted(ints)[:3], sorted(ints)[-3:])
print(sorted(ints, reverse=True)[:3])

# small ints beside big ints, floats and bools
mixed = [3, 1 << 40, -(1 << 40), 2.5, True, -7, 0, 1 << 31, 1.5, -0.5]
print(sorted(mixed))
print(sorted(mixed, reverse=True))

# strings: interned (literals), built at run time, non-ASCII, prefixes
words = ["b", "a", "ab", "", "abc", "é", "z" * 3, "Z"]
words += ["w%d" % i for i in range(20, 0, -3)]
words += [("a" * 300)[:i] for i in (5, 1, 300)]
print(sorted(words))
print(sorted(words, key=lambda w: (len(w), w)))
print(sorted(words, reverse=True)[:4])

# tuple keys: equal prefixes, different lengths, mixed item kinds
pairs = [(rnd(5), "n%d" % rnd(8)) for _ in range(60)]
print(sorted(pairs)[:6], sorted(pairs)[-2:])
print(sorted(pairs, key=lambda kv: (-kv[0], kv[1]))[:4])
tups = [(1, 2), (1,), (), (1, 2, 0), (0, "x"), (1, 2.5), (1, 2, -1), (0, "w"), (1, True)]
print(sorted(tups))
print(sorted(tups, reverse=True))

# errors are still raised by the dispatch
for bad in ([1, "a"], [(1, "a"), (1, 2)], ["a", b"a"], [(1,), [1]]):
    try:
        sorted(bad)
        print("sorted", bad)
    except TypeError:
        print("TypeError")


class S(str):
    def __lt__(self, other):
        return len(self) < len(other)


print(sorted([S("bbb"), S("a"), S("cc")]))


class T(tuple):
    def __lt__(self, other):
        return self[-1] < other[-1]


print(sorted([T((1, 3)), T((2, 1)), T((0, 2))]))
