# sum() keeps small-int totals in machine arithmetic and reads lists and
# tuples in place: overflow into big ints, mixed types, a list that grows
# while it is summed, and errors must all match the operator.
print(sum([]), sum(()), sum([1, 2, 3]), sum((1, 2, 3), 10))
print(sum([(1 << 30) - 1, 1]), sum([-(1 << 30), -1]), sum([1 << 29] * 8), sum([-(1 << 29)] * 9))
print(sum([1, 2.5, 3]), sum([1, True, 2]), sum([[1], [2]], []), sum(((1,), (2,)), ()))
print(sum(range(100000)), sum(x for x in range(1000)), sum([1 << 40, -(1 << 40), 5]))
class A:
    def __init__(self, v): self.v = v
    def __radd__(self, o):
        L.append(99)
        return o + self.v
L = [1, 2, A(3), 4]
print(sum(L), len(L), L[-1])
try:
    sum([1, "a"])
except TypeError:
    print("TypeError")
