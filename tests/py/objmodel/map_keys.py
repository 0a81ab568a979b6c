# Dictionary and set keys of every kind: interned names and strings built at
# run time find each other, numbers that compare equal are the same key, and
# keys survive growth, deletion and reinsertion.
name = "na" + "me"
d = {"name": 1, "other": 2}
print(d[name], name in d, d.get("nam" + "e"), ("oth" + "er") in d)
d[name] = 10
print(len(d), d["name"])
g = globals()
print(g["na" + "me"] == name, ("d" in g), g.get("not_" + "there"))

n = {}
n[1] = "int"
print(n[1.0], n[True], 1.0 in n, True in n, 2 in n)
n[1.0] = "float"
print(len(n), n[1])
n[2**40] = "big"
print(n[2**40], n.get(2**40 + 1), n[float(2**40)] if float(2**40) in n else "absent")
n[(1, "a")] = "tuple"
print(n[(1, "a")], (1, "b") in n)
n[None] = "none"
n[-1] = "minus one"
n[-2] = "minus two"
print(n[None], n[-1], n[-2])
try:
    n[[1]] = 0
except TypeError:
    print("TypeError unhashable")

# Names as keys: growth past every small capacity, then deletion of most.
k = {}
for i in range(120):
    k["key%d" % i] = i
for i in range(0, 120, 3):
    del k["key%d" % i]
for i in range(0, 120, 6):
    k["key%d" % i] = -i
print(len(k), sum(k.values()), sorted(k)[:4])

s = {1, 1.0, True, "a", "" + "a", (1,), (1.0,)}
print(len(s), sorted(str(x) for x in s))
s.discard(True)
print(len(s), 1 in s)
fs = frozenset(["x", "y"])
print({fs: 1}[frozenset(["y", "x"])])
