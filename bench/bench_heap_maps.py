# The allocator, the collector and the map engine: short-lived objects,
# dictionaries of names and numbers that grow and shrink, interned names.
class Node:
    def __init__(self, value, nxt):
        self.value = value
        self.next = nxt


def run(n):
    head = None
    for i in range(n):
        head = Node(i, head if i % 64 else None)
    d = {}
    for i in range(n):
        d[i * 31] = i
    for i in range(0, n, 2):
        del d[i * 31]
    names = {}
    for i in range(n // 8):
        names["k%d" % (i % 500)] = i
    total = 0
    for k in d:
        total += d[k]
    return total, len(d), len(names), head.value


r = None
for _ in range(30):
    r = run(6000)
print(r)
