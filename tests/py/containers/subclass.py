# Subclasses of the built-in containers reach the native methods and operators.
class L(list):
    def total(self):
        return sum(self)
l = L([1, 2, 3])
l.append(4)
print(l, len(l), l.total(), l[1:], l + [5], sorted(l, reverse=True))
l.sort(reverse=True)
print(l, l.pop(), l.count(2), 3 in l)
class D(dict):
    pass
d = D(a=1)
d["b"] = 2
print(sorted(d.items()), d.get("a"), len(d), "a" in d, sorted(d.keys()))
class S(set):
    pass
s = S([1, 2])
s.add(3)
print(sorted(s), len(s), 2 in s, sorted(s | {9}))
class T(tuple):
    pass
t = T((1, 2))
print(t, len(t), t + (3,), t.count(1), t == (1, 2))
