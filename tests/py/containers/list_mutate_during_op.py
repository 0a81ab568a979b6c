class Evil:
    def __init__(self, lst):
        self.lst = lst
    def __eq__(self, other):
        self.lst.clear()
        return False
    def __lt__(self, other):
        self.lst.extend(range(50))
        return True

# A user __eq__ or __lt__ that changes the list being searched, compared or
# sorted must not leave the list reading a moved items array.
for op in ("count", "index", "remove", "eq"):
    l = []
    l.extend([Evil(l)] + list(range(20)))
    try:
        if op == "count":
            print(op, l.count(99))
        elif op == "index":
            print(op, l.index(99))
        elif op == "remove":
            l.remove(99)
        elif op == "eq":
            m = list(l)
            m[0] = 0
            print(op, l == m, len(l))
        else:
            m = list(l)
            print(op, [5] + l < [5] + m)
    except ValueError as e:
        print(op, "ValueError", e)

l = [Evil(None) for i in range(5)]
for e in l:
    e.lst = l
try:
    l.sort()
except ValueError as e:
    print("sort", e)
print(len(l))

def key(x):
    if x == 3:
        raise KeyError(x)
    return x
l = [5, 3, 1, 4]
try:
    l.sort(key=key)
except KeyError as e:
    print("KeyError", e)
print(sorted(l))

a = [1]; a.append(a)
b = [1]; b.append(b)
try:
    print(a == b)
except RuntimeError:
    print("RuntimeError")
