# A key's __eq__ or __hash__ that changes the dict or set being searched
# must not leave the lookup reading a moved table.
from collections import OrderedDict


budget = [0]


class Key:
    def __init__(self, h, target):
        self.h = h
        self.target = target

    def __hash__(self):
        return self.h

    def __eq__(self, other):
        if budget[0] > 0:
            # Grow the container a lot: its table is reallocated.
            budget[0] -= 1
            t = self.target
            for i in range(40):
                if isinstance(t, set):
                    t.add(1000 + i + 100 * budget[0])
                else:
                    t[1000 + i + 100 * budget[0]] = i
        return other is self


for kind in (dict, OrderedDict, set):
    t = kind()
    first = Key(7, t)
    if kind is set:
        t.add(first)
    else:
        t[first] = "first"
    probe = Key(7, t)
    budget[0] = 2
    print(kind.__name__, probe in t, first in t, len(t) > 40)
    budget[0] = 1
    if kind is set:
        t.add(probe)
    else:
        t[probe] = "probe"
    print(kind.__name__, probe in t, len(t) > 40)

# Clearing from __eq__ during a lookup.
class Clearer:
    def __init__(self, target):
        self.target = target
    def __hash__(self):
        return 1
    def __eq__(self, other):
        self.target.clear()
        return False

d = {}
d[Clearer(d)] = 1
print(Clearer(d) in d, len(d))
s = set()
s.add(Clearer(s))
print(Clearer(s) in s, len(s))
