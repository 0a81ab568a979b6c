# A lookup right after another of the same key word (get then store, "in"
# then add, load then store) must see every change made in between: inserts,
# deletes, pops, clears, copies and keys with their own __eq__.


def text(i):
    return "k%d" % i  # a new str object each time


# get then store on a dict of many str keys (long clusters), a key equal to
# a stored one but another object
d = {}
for r in range(3):
    for i in range(400):
        k = text(i % 150)
        d[k] = d.get(k, 0) + 1
print(len(d), d[text(0)], d[text(149)], sum(d.values()))

# a miss remembered, then the dict changes before the add
d = {text(i): i for i in range(300)}
k = text(1000)
print(d.get(k))
del d[text(5)]
d[k] = "new"
print(d[k], text(5) in d, len(d))
print(d.get(k), k in d)
d.pop(k)
print(k in d, d.get(k, "gone"))
d[k] = 1
popped = d.popitem()
d[k] = 2
print(d[k], len(d) + (popped[0] != k))

# store after a miss into a dict emptied and refilled in between
d = {text(i): i for i in range(50)}
k = text(77)
print(k in d)
d.clear()
d[k] = 7
print(d, k in d)

# copies share keys but not tables
d = {text(i): i for i in range(100)}
k = text(3)
print(d[k])
c = d.copy()
del c[k]
print(k in d, k in c, d[k], c.get(k))
c[k] = -3
print(d[k], c[k])

# del right after a lookup, and a re-add
d = {i: i * i for i in range(500)}
for i in range(0, 500, 7):
    if i in d:
        del d[i]
print(len(d), 7 in d, d.get(14), d.get(15))
for i in range(0, 500, 14):
    d[i] = -i
print(len(d), d[14], d[7] if 7 in d else None)

# d[k] += 1 is a load then a store of the same key
d = dict.fromkeys([text(i) for i in range(200)], 0)
for i in range(1000):
    d[text(i % 200)] += 1
print(min(d.values()), max(d.values()), len(d))


# keys with their own __eq__ and __hash__ sharing clusters with str keys
class Key:
    calls = 0

    def __init__(self, h):
        self.h = h

    def __hash__(self):
        return self.h

    def __eq__(self, other):
        Key.calls += 1
        return isinstance(other, Key) and other.h == self.h


d = {}
for i in range(64):
    d[text(i)] = i
k = text(10)
print(d.get(k))
Key.calls = 0
for i in range(64):
    d[Key(i)] = -i
print(d[k], d.get(text(63)), d.get(Key(3)), len(d))
d[k] = 100
print(d[k], d[Key(10)], text(10) in d)

# sets: "in" then add, with removals, pops and discards in between
s = set()
dup = 0
for i in range(3000):
    v = (i * 104729) % 900
    if v in s:
        dup += 1
    else:
        s.add(v)
print(len(s), dup)
s = set(range(100))
print(500 in s)
s.discard(3)
s.add(500)
print(500 in s, 3 in s, len(s))
print(600 in s)
s.pop()
s.add(600)
print(600 in s, len(s))
s2 = s.copy()
print(600 in s2)
s2.remove(600)
print(600 in s, 600 in s2)
s.clear()
print(600 in s)
s.add(600)
print(s)
t = set(text(i) for i in range(300))
k = text(299)
print(k in t)
t.remove(k)
print(k in t, len(t))
t.add(k)
print(k in t, len(t))
print(sorted(t ^ {text(i) for i in range(250, 320)})[:3], len(t & {text(i) for i in range(290, 400)}))
