# Heavy use of the heap, the maps and interned names: many keys added and
# removed, many new attribute names, structures deeper and wider than the
# collector's mark stack, and enough live data to make the heap grow.
import gc

d = {}
for i in range(2000):
    d[i * 7 - 3000] = i
for i in range(0, 2000, 2):
    del d[i * 7 - 3000]
print(len(d), sum(d.values()), d.get(-3000), d.get(-2993))
for i in range(0, 2000, 3):
    d[i * 7 - 3000] = -i
print(len(d), sum(d.values()))

s = set()
for i in range(1000):
    s.add(str(i))
for i in range(0, 1000, 5):
    s.discard(str(i))
print(len(s), "5" in s, "6" in s, sorted(s)[:5])

class Bag:
    pass

b = Bag()
for i in range(300):
    setattr(b, "attr_%d_of_the_bag" % i, i)
print(sum(getattr(b, "attr_%d_of_the_bag" % i) for i in range(300)))
names = ["name_%d" % i for i in range(300)]
g = {}
for n in names:
    g[n] = len(n)
print(sum(g[n] for n in names), len(g))

# A linked list far deeper than the mark stack, and a wide fan-out.
head = None
for i in range(3000):
    head = (i, head)
gc.collect()
n, node = 0, head
while node is not None:
    n += node[0]
    node = node[1]
print(n)
wide = [[[i, j] for j in range(3)] for i in range(500)]
gc.collect()
print(sum(x[1][0] + x[2][1] for x in wide))

# Live data well beyond the initial heap.
big = [bytearray(100) for _ in range(200)]
keep = ["%08d" % i for i in range(1000)]
gc.collect()
print(len(big), sum(len(x) for x in big), keep[0], keep[-1], len(set(keep)))
del big, keep
gc.collect()
print("done")
