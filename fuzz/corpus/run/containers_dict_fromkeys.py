# fromkeys builds an instance of the class it is called on.
from collections import OrderedDict
d = OrderedDict.fromkeys("cab", 1)
print(type(d).__name__, list(d.keys()), d["a"])
d = OrderedDict().fromkeys("xy")
print(type(d).__name__, list(d))
d = dict.fromkeys([1, 2])
print(type(d).__name__, sorted(d.items()))
d = {}.fromkeys(range(3), 0)
print(type(d).__name__, sorted(d.items()))

class D(dict):
    def __setitem__(self, k, v):
        print("set", k, v)
        super().__setitem__(k, v)
d = D.fromkeys("ab", 5)
print(type(d).__name__, sorted(d.items()))
class O(OrderedDict):
    pass
d = O.fromkeys("zyx")
print(type(d).__name__, list(d))
try:
    dict.fromkeys(5)
except TypeError:
    print("TypeError")
