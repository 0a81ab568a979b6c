# Sequence unpacking: tuples, lists, any iterable, starred targets, nesting
# and the errors for too few or too many values.
a, b = 1, 2
print(a, b)
a, b = b, a
print(a, b)
[c, d, e] = "xyz"
print(c, d, e)
(f, (g, h)), i = (1, (2, 3)), 4
print(f, g, h, i)
first, *rest = range(5)
print(first, rest)
*init, last = [1, 2, 3]
print(init, last)
p, *mid, q = (1, 2)
print(p, mid, q)
p, *mid, q = iter(range(7))
print(p, mid, q)
x, *y = {7: 0}
print(x, y)


def gen(n):
    yield from range(n)


u, v, w = gen(3)
print(u, v, w)
for k, val in [("a", 1), ("b", 2)]:
    print(k, val)
for idx, (m, n) in enumerate([(1, 2), (3, 4)]):
    print(idx, m, n)

def too_few():
    a, b, c = (1, 2)


def too_many():
    a, b = [1, 2, 3]


def too_few_iter():
    a, b = iter([1])


def too_many_gen():
    a, b = (x for x in range(3))


def too_few_starred():
    a, *b, c = [1]


def too_few_starred_iter():
    a, *b, c = iter([1])


for fn in [too_few, too_many, too_few_iter, too_many_gen, too_few_starred, too_few_starred_iter]:
    try:
        fn()
        print(fn.__name__, "no error")
    except ValueError:
        print(fn.__name__, "ValueError")

try:
    a, b = 5
except TypeError:
    print("int is not iterable: TypeError")
print(*[1, 2], *"ab", sep="-")
