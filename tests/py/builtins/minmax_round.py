# min, max, sorted keywords and round.
def check(f, *args, **kw):
    try:
        print("ok", repr(f(*args, **kw)))
    except Exception as e:
        print(type(e).__name__)

print(max([3, 1, 2]), min([3, 1, 2]), max(3, 1, 2), min("b", "a", "c"), max("hello"))
print(max([], default=5), min([], default=None), max([1], default=5))
check(max, [])
check(min, [])
check(max, 1)
print(max(1, 3, 3.0), min(2, 1.0, 1), max([(1, "b"), (1, "a")]))
print(max(["aa", "b", "ccc"], key=len), min(["aa", "b", "ccc"], key=len), max(1, -5, 3, key=abs))
print(max([1, 2], key=None), min([4, 3], key=lambda x: -x))
print(max([("a", 2), ("b", 2), ("c", 1)], key=lambda p: p[1]))
print(min([("a", 2), ("b", 1), ("c", 1)], key=lambda p: p[1]))
check(max, [1, "a"])
check(max, [1, 2], bogus=1)
print(max(range(100)), min(x * x for x in range(-3, 4)), max({3: 0, 9: 0}))

print(round(25, -1), round(35, -1), round(15, -1), round(-25, -1), round(1234, -2), round(1250, -2), round(1350, -2))
print(round(2**70 + 5, -1) == 2**70, round(2**70 + 15, -1) == 2**70 + 20, round(7, 2), round(-7, 0))
print(round(2.5), round(3.5), round(-2.5), round(0.5), round(1.5), round(2.4), round(-0.6))
print(type(round(2.5)).__name__, type(round(2.5, 0)).__name__, type(round(7)).__name__)
print(round(1.25, 1), round(2.675, 1), round(-1.5, 0), round(1234.5, -2), round(0.0, 3))
print(round(True), round(5, None))
check(round, "x")
check(round, float("inf"))
check(round, float("nan"))
print(round(float("inf"), 2))
