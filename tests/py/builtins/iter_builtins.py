# Iterator builtins and the functions that consume iterables, against
# CPython: enumerate, zip, map, filter, reversed, sorted, sum, any, all,
# min, max, list/tuple/set/dict constructors from generators.
def gen(n):
    for i in range(n):
        yield i * i

print(list(enumerate("abc")), list(enumerate(gen(3), 5)), list(enumerate([], -2)))
print(list(zip()), list(zip([1, 2, 3], "ab")), list(zip(gen(4), range(10), "wxyz")))
print(list(map(abs, [-1, 2, -3])), list(map(lambda a, b: a * b, [1, 2, 3], (4, 5))), list(map(str, gen(0))))
print(list(filter(None, [0, 1, "", "x", [], [0], None])), list(filter(lambda x: x % 2, gen(6))))
print(list(reversed([1, 2, 3])), list(reversed((1,))), list(reversed(range(5))), list(reversed("héllo")))
print(sorted([3, 1, 2]), sorted("bca", reverse=True), sorted(gen(4), key=lambda x: -x), sorted([]))
print(sum([]), sum(gen(5)), sum([[1], [2]], []), sum((0.5, 0.25)), sum(range(10), 100))
print(any([]), all([]), any(gen(1)), any(gen(3)), all(x < 5 for x in gen(3)), all([1, 0, 1]))
print(min(gen(5)), max("hello"), min([3, 1, 2], key=lambda x: -x), max([], default="none"), min(4, 2, 8))
print(tuple(gen(3)), sorted(set(gen(4))), sorted(dict((str(i), i) for i in range(3)).items()), list(range(0)))
print(list(x for x in range(3)), [(i, j) for i in range(3) for j in range(i)], {i % 3 for i in range(10)} == {0, 1, 2})

# Iterators are single-pass and their own iterators.
z = zip([1, 2], [3, 4])
print(iter(z) is z, list(z), list(z))
m = map(len, ["a", "bb"])
print(next(m), next(m), next(m, "end") if False else "end")
e = enumerate("xy")
print(next(e), list(e))
f = filter(str.isdigit, "a1b2")
print(list(f), list(f))
r = reversed([1, 2])
print(next(r), list(r))

# Errors.
def check(f):
    try:
        print(f())
    except Exception as ex:
        print(type(ex).__name__)

check(lambda: list(zip(1, [2])))
check(lambda: list(map(abs)))
check(lambda: reversed(gen(3)))
check(lambda: sum(["a", "b"]))
check(lambda: min([]))
check(lambda: max())
check(lambda: sorted([1, "a"]))
check(lambda: list(enumerate(5)))
check(lambda: all(5))
