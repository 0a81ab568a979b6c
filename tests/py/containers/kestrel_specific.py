# exp: by hand
# Container behaviour where Kestrel departs from CPython by design.
from collections import OrderedDict, deque

def check(f, *args):
    try:
        print("ok", f(*args))
    except Exception as e:
        print(type(e).__name__)

# no in-place repetition: *= rebinds
a = [1]
b = a
a *= 3
print(a, b)

# step slicing: lists support it, tuples only step 1, slice stores only step 1
print([1, 2, 3][::2], [1, 2, 3][::-1])
check(lambda: (1, 2, 3)[::2])
def store_step():
    l = [1, 2, 3, 4]
    l[::2] = [0, 0]
check(store_step)
def del_step():
    l = [1, 2, 3, 4]
    del l[::2]
check(del_step)

# OrderedDict prints as the dict form and never equals a plain dict
d = OrderedDict([("a", 1), ("b", 2)])
print(d, OrderedDict())
print(OrderedDict(a=1) == {"a": 1}, {"a": 1} == OrderedDict(a=1))

# & always gives a set; | keeps the left operand's type
fs = frozenset([1, 2, 3])
print(type(fs & {2}).__name__, type(fs | {4}).__name__, type({4} | fs).__name__)

# deque(iterable, maxlen[, flags])
q = deque((), 2)
for x in (1, 2, 3):
    q.append(x)
print(list(q), len(q), bool(q))
q.appendleft(0)
print(list(q), q[0], q[-1])
q[1] = 9
print(list(q), q.pop(), q.popleft(), len(q), bool(q))
check(q.pop)
check(q.popleft)
strict = deque([1, 2], 2, 1)
check(strict.append, 3)
check(strict.appendleft, 0)
print(list(strict))
check(deque, [], -1)
check(deque, [])
e = deque(range(10), 4)
e.extend([10, 11])
print(list(e), [x * 2 for x in e])
check(lambda: e[4])
z = deque([1, 2, 3], 0)
print(len(z), list(z))

# ranges hold machine integers: lengths past the small-integer range and
# bounds past 32 bits are refused rather than computed wrongly
check(len, range(-2**30, 2**30))
check(range, 2**31)
check(lambda: range(-2**31 + 1, 2**31 - 1)[5])
print(len(range(0, 2**31 - 1, 2**30)), list(range(2**31 - 2, 2**31 - 1)))
print(repr(range(3)), repr(range(1, 2, -1)))

# symmetric difference treats repeated items once
s = {1, 2}
s.symmetric_difference_update([2, 3, 3])
print(sorted(s))
