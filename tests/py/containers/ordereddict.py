# OrderedDict: insertion order, equality rules, popitem, move_to_end.
from collections import OrderedDict
d = OrderedDict()
for k in "zyxabc":
    d[k] = ord(k)
print(list(d), list(d.values())[:3])
d2 = OrderedDict([("a", 1), ("b", 2)])
print(d2.popitem(), list(d2.items()))
d3 = OrderedDict(a=1)
print(d3 == OrderedDict(a=1), d3 != OrderedDict(a=2))
print(OrderedDict([(1, 1), (2, 2)]) == OrderedDict([(2, 2), (1, 1)]))
e = OrderedDict([(1, "a"), (2, "b"), (3, "c"), (4, "d")])
e.move_to_end(2)
print(list(e))
e.move_to_end(4, last=False)
print(list(e))
e.move_to_end(1, False)
print(list(e))
try:
    e.move_to_end(99)
except KeyError:
    print("KeyError")
del e[3]
e[3] = "again"
print(list(e.items()))
print(e.pop(1), list(e))
c = e.copy()
print(type(c).__name__, c == e, list(c))
f = OrderedDict.fromkeys("cab")
print(type(f).__name__, list(f))
try:
    OrderedDict().popitem()
except KeyError:
    print("KeyError")
