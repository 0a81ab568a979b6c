# Truth values and equality across the kinds of words and objects.

class Plain:
    pass

class WithBool:
    def __init__(self, v):
        self.v = v
    def __bool__(self):
        return self.v

class WithLen:
    def __init__(self, n):
        self.n = n
    def __len__(self):
        return self.n

cases = [0, 1, -1, 2**40, 0.0, -0.0, 0.5, "", "a", b"", b"\0", [], [0], (), (None,), {}, {0: 0},
         set(), {0}, None, True, False, Plain(), WithBool(True), WithBool(False), WithLen(0), WithLen(3),
         range(0), range(1), bytearray(), bytearray(1)]
print([bool(x) for x in cases])
print([not x for x in cases])

pairs = [
    (1, 1), (1, 2), (1, 1.0), (1.0, 1), (True, 1), (1, True), (False, 0), (0, False), (True, 1.0),
    (2**40, 2**40), (2**40, 2**40 + 1), (2**40, float(2**40)), (1, "1"), ("1", 1), ("ab", "ab"),
    ("ab", "a" + "b"), ("a", b"a"), (b"a", b"a"), (b"a", bytearray(b"a")), (bytearray(b"a"), b"a"),
    (None, None), (None, 0), (None, False), ([1, 2], [1, 2]), ([1, 2], (1, 2)), ((1, 2), (1, 2)),
    ({1: 2}, {1: 2}), ({1}, frozenset([1])), (frozenset([1]), {1}), (1.5, 1.5), (1j, 1j), (1 + 0j, 1),
    (1, 1 + 0j), (Ellipsis, Ellipsis), (NotImplemented, NotImplemented), (Ellipsis, NotImplemented),
]
print([a == b for a, b in pairs])
print([a != b for a, b in pairs])

nan = float("nan")
print(nan == nan, nan != nan, nan == 1.0, 1.0 != nan)
p = Plain()
print(p == p, p != p, p == Plain(), p != Plain())

class Eq:
    def __init__(self, v):
        self.v = v
    def __eq__(self, other):
        return isinstance(other, Eq) and self.v == other.v

print(Eq(1) == Eq(1), Eq(1) != Eq(1), Eq(1) == Eq(2), Eq(1) != Eq(2), Eq(1) == 1, 1 == Eq(1))

class Ne:
    def __ne__(self, other):
        return "custom"

print(Ne() != Ne(), Ne() != 1)
