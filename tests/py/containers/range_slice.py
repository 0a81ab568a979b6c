# range and slice objects.
def check(f, *args):
    try:
        print("ok", f(*args))
    except Exception as e:
        print(type(e).__name__)

for r in [range(5), range(2, 8), range(0, 10, 3), range(5, 0, -2), range(0), range(3, 3), range(5, 1),
          range(-5, 5, 4), range(10, -10, -7), range(1, 2, 100)]:
    print(r, len(r), list(r), bool(r))
r = range(0, 10, 3)
print(r[-1], r[0], r[2], r.start, r.stop, r.step)
check(lambda: r[4])
print(range(10)[2:8:2], range(10)[::-1], range(10)[-3:], range(0, 20, 2)[1:4], range(10)[100:])
print(list(range(10)[::-3]), len(range(5, 0, -2)))
check(range, 1, 2, 0)
check(range)
check(range, 1.5)
check(range, 1, 2, 3, 4)
print(3 in range(5), 7 in range(5), 4 in range(0, 10, 2), 5 in range(0, 10, 2))
print(range(3) == range(3), range(0) == range(5, 5), range(1, 4, 2) == range(1, 5, 2), range(2) == range(3))
print(sum(range(101)), list(reversed(range(4))), max(range(7)), min(range(3, 9)))

# bounds near the ends of the machine word
big = 2**31 - 1
print(list(range(big - 2, big)), list(range(-big + 1, -big, -1)), len(range(big - 5, big)))
print(list(range(big - 10, big, 4)), range(0, big, big // 2)[2])

print(slice(5), slice(1, 2), slice(1, 2, 3), slice(None, None, -1))
s = slice(1, 10, 2)
print(s.start, s.stop, s.step, s.indices(5), slice(None, None, -1).indices(5), slice(-100, 100).indices(4))
print(slice(5).indices(3), slice(None, -1).indices(0), slice(2, 1, -1).indices(10))
check(slice(None, None, 0).indices, 5)
check(hash, slice(1))
check(slice)
check(slice, 1, 2, 3, 4)
print("abcdef"[slice(1, 3)], [0, 1, 2, 3][slice(-2, None)], [0, 1, 2, 3, 4][slice(1, None, 2)])
