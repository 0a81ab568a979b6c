# Lists: construction, indexing, slicing, slice assignment, methods, operators.
def check(f, *args):
    try:
        print("ok", f(*args))
    except Exception as e:
        print(type(e).__name__)

print(list(), list(range(4)), list("abc"), list((1, 2)))
check(list, 1, 2)
check(list, 5)

l = [1, 2, 3, 4, 5]
for i in (0, 4, -1, -5):
    print(i, l[i])
for i in (5, -6, 100):
    check(lambda: l[i])
check(lambda: l["x"])

# slices: steps, negative bounds, huge bounds
for s in [slice(None), slice(1, 3), slice(-2, None), slice(None, -2), slice(None, None, 2),
          slice(None, None, -1), slice(4, 0, -2), slice(-100, 100), slice(100, -100, -1),
          slice(3, 1), slice(1, 4, 3), slice(None, None, -3), slice(2**40, None), slice(-2**40, 2**40)]:
    print(s.start, s.stop, s.step, l[s])
check(lambda: l[::0])
print([][::-1], [][1:2])

# slice assignment and deletion
a = [1, 2, 3]
a[1:2] = a
print(a)
a = [1, 2, 3, 4, 5]
a[1:4] = [9]
print(a)
a[1:1] = (7, 8)
print(a)
a[:] = []
print(a)
a = list(range(10))
del a[2:5]
print(a)
del a[::1]
print(a)
a = [1, 2, 3]
a[5:] = [4]
a[-100:0] = [0]
print(a)
def store_int_in_slice():
    a[0:1] = 5
check(store_int_in_slice)
a = list(range(6))
del a[0]
del a[-1]
print(a)
a[0] = "x"
a[-1] = "y"
print(a)

# methods
a = [3, 1, 2]
a.append(4)
a.extend((5, 6))
a.extend(a)
a.extend(iter([7]))
print(a, len(a))
print(a.count(1), a.count(9), a.index(2), a.index(2, 3), a.index(4, 0, 4))
check(a.index, 99)
check(a.index, 2, 3, 5)
print(a.pop(), a.pop(0), a.pop(-2), a)
b = a.copy()
b.clear()
print(b, a)
a.remove(1)
print(a)
check(a.remove, 99)
check([].pop)
check([1].pop, 5)
a = [1, 2, 3]
a.insert(-100, "first")
a.insert(100, "last")
a.insert(1, "one")
a.insert(-1, "beforelast")
print(a)
a.reverse()
print(a)
e = []
e.reverse()
print(e)

# shrinking after many pops keeps the content
a = list(range(100))
while len(a) > 3:
    a.pop()
print(a)

# operators
print([1, 2] + [3], [1, 2] * 3, 3 * [0], [1] * 0, [1] * -5)
check(lambda: [1] + (2,))
x = [1]
y = x
x += (2, 3)
print(x, y, x is y)
print([1, 2] == [1, 2], [1, 2] == (1, 2), [1, 2] != [1, 2, 0])
print([1, 2] < [1, 2, 0], [1, 3] > [1, 2, 9], [1, 2] <= [1, 2], [2] >= [1, 9])
print([] < [1], [1] < [], [[1, 2]] < [[1, 3]])
check(lambda: [1] < (1,))
print(bool([]), bool([0]), 2 in [1, 2], 5 not in [1, 2])
try:
    [1] * 2**40
except (OverflowError, MemoryError):
    print("too big")
check(hash, [])
l = [1, 2, 3]
for x in l:
    if len(l) < 6:
        l.append(x * 10)
print(l)
print(repr([[], [[]], "s", 1.5, None]))
