# enumerate, filter, map, zip, reversed, iter/next and iteration protocols.
print(list(enumerate("abc")), list(enumerate([5, 6], 10)), list(enumerate([], 3)))
print(list(enumerate(iterable="xy", start=-1)))
print(list(filter(None, [0, 1, "", "a", [], [0], None])), list(filter(lambda x: x % 2, range(10))))
print(list(map(abs, [-1, 2, -3])), list(map(lambda a, b: a * b, [1, 2, 3], [4, 5])), list(map(str, ())))
print(list(map(pow, [2, 3], [3, 2], [9])) if False else list(map(max, [1, 5], [4, 2], [3, 3])))
print(list(zip()), list(zip([1, 2, 3])), list(zip("ab", [1, 2, 3], (True, False))), list(zip([], [1])))
print(list(reversed([1, 2, 3])), list(reversed("abc")), list(reversed(range(3))), list(reversed(())))

class Rev:
    def __reversed__(self):
        return iter([9, 8])
print(list(reversed(Rev())))

class Seq:
    def __len__(self):
        return 3
    def __getitem__(self, i):
        if i >= 3:
            raise IndexError
        return i * 10
print(list(reversed(Seq())), list(Seq()), 20 in Seq())

it = iter([1, 2])
print(next(it), next(it))
try:
    next(it)
except StopIteration:
    print("StopIteration")
e = enumerate("ab")
print(next(e), iter(e) is e)
z = zip("a", "bc")
print(next(z))
try:
    next(z)
except StopIteration:
    print("done")
m = map(lambda x: x + 1, [1])
print(next(m), list(m))
for bad in (5, None):
    for name, f in (("iter", iter), ("enumerate", enumerate), ("reversed", reversed)):
        try:
            f(bad)
        except TypeError:
            print("TypeError", name)
try:
    filter(None)
except TypeError:
    print("TypeError filter")
try:
    map(abs)
except TypeError:
    print("TypeError map")

def gen():
    yield 1
    yield 2
print(list(zip(gen(), gen())), list(enumerate(gen())), sorted(gen(), reverse=True))
print(dict(enumerate("xyz"))[2], tuple(zip(*[(1, 2), (3, 4)])))
