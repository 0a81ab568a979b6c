# Dicts: construction, lookup, update, views, methods, deletes; printed in
# sorted order because plain dicts iterate in hash order.
def check(f, *args):
    try:
        print("ok", f(*args))
    except Exception as e:
        print(type(e).__name__)

def show(d):
    print(sorted(d.items(), key=repr))

show({})
show(dict(a=1, b=2))
show(dict([("x", 1), ("y", 2)], z=3))
show(dict({1: 2}, b=5))
show(dict(zip("abc", range(3))))
check(dict, [(1, 2, 3)])
check(dict, [1])
check(dict, {}, {})
d = {}
d.update([(1, 2)])
show(d)
check(d.update, [(1, 2, 3)])
d.update({3: 4}, five=5)
show(d)
check(d.update, {}, {})

d = {"a": 1, 2: "b", (3,): [4]}
print(d["a"], d[2], d[(3,)], len(d), "a" in d, "z" in d, 2 not in d)
check(lambda: d["zz"])
try:
    d["missing"]
except KeyError as e:
    print("KeyError", e.args)
print(d.get("a"), d.get("q"), d.get("q", 7))
print(d.setdefault("a", 9), d.setdefault("n"), d.setdefault("m", 3))
show({k: v for k, v in d.items() if k != (3,)})
print(d.pop("a"), d.pop("zz", "dflt"))
check(d.pop, "zz")
del d[2]
check(lambda: d.__delitem__(2))
print(sorted(d, key=repr))
k, v = d.popitem()
print(k in d, len(d))
e = {}
check(e.popitem)

# deletes then re-adds keep every key findable
d = {i: i * i for i in range(100)}
for i in range(0, 100, 3):
    del d[i]
for i in range(0, 100, 6):
    d[i] = -i
print(len(d), sum(d.values()), sorted(d)[:8])
print(all(d[i] == (-i if i % 6 == 0 else i * i) for i in d))

# views
d = {1: "a", 2: "b"}
ks, vs, its = d.keys(), d.values(), d.items()
d[3] = "c"
print(sorted(ks), sorted(vs), sorted(its), len(ks), 2 in ks, 9 in ks)
print(list(dict(a=1).keys()), list(dict(a=1).values()), list(dict(a=1).items()))
print(repr({}.keys()), repr({}.items()), repr({}.values()))
print(bool({}.keys()), bool(ks))

# copy, clear, fromkeys, equality
c = d.copy()
c[1] = "changed"
print(d[1], c[1], c == d)
print({1: 2} == {1: 2}, {1: 2} == {1: 3}, {1: 2} != {2: 1}, {1: 2} == [(1, 2)])
show(dict.fromkeys("abc"))
show(dict.fromkeys([1, 2], 0))
show({}.fromkeys(range(3), "x"))
c.clear()
print(c, len(c))
print({1: 2} | {3: 4} == {1: 2, 3: 4})
x = {1: 2}
x |= {1: 5, 6: 7}
show(x)
check(hash, {})
check(lambda: {[]: 1})
print(repr({"k": [1, {"n": None}]}))
for key in {"only": 1}:
    print(key)
print(dict(a=1) == dict([("a", 1)]))
