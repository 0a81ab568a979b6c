# set and frozenset: construction, algebra, comparisons, methods; printed sorted.
def check(f, *args):
    try:
        print("ok", f(*args))
    except Exception as e:
        print(type(e).__name__)

def show(s):
    print(type(s).__name__, sorted(s))

print(set(), frozenset(), {1}, frozenset({2}))
show(set([3, 1, 2, 3]))
show(frozenset("hello"))
a, b = {1, 2, 3, 4}, {3, 4, 5}
show(a | b)
show(a & b)
show(a - b)
show(a ^ b)
fa = frozenset(a)
show(b & fa)
show(fa | b)
show(fa - b)
show(fa ^ b)
print(a == fa, fa == a, {1} == frozenset({1}), set() == frozenset())
print({1} < {1, 2}, {1, 2} < {1, 2}, {1, 2} <= {1, 2}, {1, 2, 3} > {1}, {1} >= {1}, {1, 2} > {3})
check(lambda: {1} < [1])
check(lambda: {1} | [2])
print(2 in a, 9 in a, len(a), bool(set()), bool(fa))

s = {1, 2}
s.add(3)
s.add(3)
s.discard(1)
s.discard(99)
show(s)
s.remove(2)
check(s.remove, 2)
show(s)
s.update([4, 5], (6,), "")
show(s)
print(s.pop() in {3, 4, 5, 6}, len(s))
check(set().pop)
s = {1, 2, 3, 4, 5}
show(s.difference({1}, [2], (3,)))
s.difference_update([5])
show(s)
s.difference_update(s)
show(s)
s = {1, 2, 3}
show(s.intersection([2, 3, 4]))
show(s.intersection(s))
s.intersection_update({3, 1, 9})
show(s)
show({1, 2}.symmetric_difference([2, 3]))
s = {1, 2}
s.symmetric_difference_update([2, 3, 3])
show(s)
show({1}.union([2], ) if False else {1}.union([2]))
print({1, 2}.isdisjoint([3]), {1, 2}.isdisjoint((2,)))
print({1, 2}.issubset([1, 2, 3]), {1, 4}.issubset(range(3)), {1, 2}.issuperset([1]), {1}.issuperset("a"))
print(frozenset([1, 2]).issubset({1, 2}), frozenset().issuperset([]))
c = fa.copy()
print(type(c).__name__, c == fa)
c2 = s.copy()
c2.add(100)
print(100 in s, 100 in c2)
s.clear()
print(s)

# in-place forms
s = {1, 2}
t = s
s |= {3}
s &= {1, 3, 4}
s -= {1}
s ^= {9}
show(s)
print(s is t)
f = frozenset({1})
g = f
f |= {2}
show(f)
print(f is g, sorted(g))

# hashing
print(hash(frozenset([1, 2])) == hash(frozenset([2, 1])))
check(hash, {1})
d = {frozenset([1, 2]): "x"}
print(d[frozenset([2, 1])])
check(lambda: {[1]})
check(lambda: {1} & 5)
print({i % 7 for i in range(100)} == set(range(7)))
print(set(range(1000)) - set(range(1, 1000)))
