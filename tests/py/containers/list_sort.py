# Sorting: order, reverse, keys, errors, sorted().
print(sorted([3, 1, 2]), sorted([3, 1, 2], reverse=True))
a = [5, 2, 8, 1, 9, 3]
a.sort()
print(a)
a.sort(reverse=True)
print(a)
a.sort(key=lambda x: -x)
print(a)
words = ["banana", "Apple", "cherry", "date", "Elder", "fig"]
print(sorted(words), sorted(words, key=str.lower), sorted(words, key=lambda w: (len(w), w), reverse=True)[0])
print(sorted([]), sorted([1]), sorted("hello"), sorted((3, 2, 1)), sorted({3: 0, 1: 0}))

# duplicate keys: the sort is not stable, so check only the key order
pairs = [(i % 5, i) for i in range(40)]
keys = [p[0] for p in sorted(pairs, key=lambda p: p[0])]
print(keys == sorted(keys), len(keys))
ks = sorted(pairs, key=lambda p: p[0], reverse=True)
print([p[0] for p in ks][:10], sorted(p[1] for p in ks) == list(range(40)))

# a key function is called for comparisons, several times per item
calls = [0]
def k(x):
    calls[0] += 1
    return x
sorted([4, 2, 3, 1, 5], key=k)
print(calls[0] >= 5)

# many items, already sorted, reversed, all equal
for data in [list(range(500)), list(range(500, 0, -1)), [7] * 300,
             [(i * 7919) % 1000 for i in range(1000)]]:
    s = sorted(data)
    print(all(s[i] <= s[i + 1] for i in range(len(s) - 1)), len(s))

# comparison errors propagate
try:
    sorted([1, "a", 2])
except TypeError:
    print("TypeError")
try:
    sorted([1, 2], 3)
except TypeError:
    print("TypeError")
try:
    [2, 1].sort(lambda x: x)
except TypeError:
    print("TypeError")
print(sorted([3, 1, 2], key=None))
