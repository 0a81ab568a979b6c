# Dict and set probes pass many keys of other kinds and of the same 8-bit
# string hash; each kind of key must still find only its equals.
class K:
    def __init__(self, v):
        self.v = v

    def __hash__(self):
        return hash(self.v)

    def __eq__(self, other):
        return isinstance(other, K) and other.v == self.v


# Many string objects (not interned) sharing few hash values, plus numbers.
keys = ["k%d" % i for i in range(600)] + list(range(300)) + [K(i) for i in range(0, 50, 7)]
d = {}
for i, k in enumerate(keys):
    d[k] = i
print(len(d), all(d["k%d" % i] == i for i in range(600)))
print(d[5], d.get(True), d.get(1.0), d.get(2.5), d.get("k5" + ""), d.get("nokey"))
print(d[K(14)], K(15) in d, "k599" in d, "k600" in d)
# Equal keys of other kinds: True == 1 == 1.0, and a str equal to an interned name.
d[True] = "t"
d[1.0] = "f"
print(d[1], len(d))
name = "".join(["ap", "pend"])
d2 = {"append": 1}
print(d2[name], name in d2)
# Deletion through tombstones, then re-adding.
for i in range(0, 600, 2):
    del d["k%d" % i]
for i in range(0, 600, 4):
    d["k%d" % i] = -i
print(len(d), sum(v for k, v in d.items() if isinstance(k, str)))
s = set(keys)
print(len(s), "k3" in s, 3 in s, 3.0 in s, True in s, K(7) in s, K(8) in s, "x" in s)
for i in range(0, 300, 3):
    s.discard(i)
print(len(s), 3 in s, 4 in s, sorted(x for x in s if isinstance(x, int))[:5])
