# Tuples: construction, indexing, slicing, operators, hashing, methods.
def check(f, *args):
    try:
        print("ok", f(*args))
    except Exception as e:
        print(type(e).__name__)

t = (1, 2, 3)
print(tuple(), tuple([1, 2]), tuple("ab"), tuple(range(3)), tuple(t) is t)
print((), (1,), (1, 2), ((),), ((1,),))
print(t[0], t[-1], t[1:], t[:-1], t[5:], t[-100:100], t[::1])
check(lambda: t[3])
check(lambda: t[-4])
print(t + (4,), t * 2, 0 * t, -1 * t, (1,) * 3)
check(lambda: t + [4])
x = t
x += (9,)
print(x, t)
x *= 2
print(x)
print(t == (1, 2, 3), t == [1, 2, 3], t < (1, 2, 4), t > (1, 2), (1, 2) <= (1, 2), () < (0,))
check(lambda: t < [1])
print(hash((1, 2)) == hash((1, 2)), hash(()) == hash(()), hash((1, (2, 3))) == hash((1, (2, 3))))
check(hash, (1, [2]))
print(t.count(2), (1, 1, 1).count(1), t.index(3), t.index(2, 1, 3))
check(t.index, 5)
print(2 in t, 9 in t, len(t), bool(()), bool((0,)))
d = {(1, 2): "a", (): "b"}
print(d[(1, 2)], d[()])
a, b, c = t
print(a, b, c)
print(list(reversed(t)), sorted((3, 1, 2)))
try:
    t * 2**40
except (OverflowError, MemoryError):
    print("too big")
