# collections.namedtuple: construction, fields, tuple behaviour, errors.
from collections import namedtuple
P = namedtuple("P", "x y")
p = P(1, y=2)
print(p, p.x, p.y, p[0], p[-1], len(p), tuple(p), p == (1, 2), (1, 2) == p)
print(P(3, 4), P(x=5, y=6), p._fields)
Q = namedtuple("Q", ["a", "b", "c"])
q = Q(1, 2, 3)
print(q, q.c, list(q), q[1:], q + (4,), q * 2, q.count(2), q.index(3))
R = namedtuple("R", "u, v")
print(R(1, 2))
for args, kwargs in [((1,), {}), ((1, 2, 3), {}), ((1,), {"x": 2}), ((), {"z": 1, "x": 0})]:
    try:
        P(*args, **kwargs)
    except TypeError:
        print("TypeError")
try:
    p.x = 5
except AttributeError:
    print("AttributeError")
try:
    p.nothere
except AttributeError:
    print("AttributeError")
print(hash(P(1, 2)) == hash(P(1, 2)), {P(1, 2): "v"}[P(1, 2)])
a, b = P(7, 8)
print(a, b, sorted([P(2, 1), P(1, 2)]), max(Q(1, 9, 0)), type(p).__name__)
print(isinstance(p, tuple), P(1, 2) < P(1, 3))
E = namedtuple("E", "")
print(E(), len(E()))
