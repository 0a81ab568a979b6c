# bool stands for the integers 0 and 1 in arithmetic; it has no length.
t, f = True, False
print(t + t, t - f, t * 7, f * 7, t / 2, t // 2, t % 2, 7 % t, 2 ** t, t ** 2)
print(-t, +t, ~t, ~f, abs(t), abs(-t), t << 3, 8 >> t, t & 3, t | 2, t ^ 3)
print(t + 0.5, 0.5 + t, 3 - t, 3 * f, 10 // t, divmod(7, t), divmod(t, 2))
print(1 + True, 2.5 * True, [0, 1, 2][True], "ab"[False], (1, 2)[t])
print(hash(True), hash(False), int(True), float(False), str(True), repr(False))
print(type(True), type(t + t), type(t & 1), type(-t))
print(True < 2, False < True, max(True, 0), min(False, 1), sorted([True, -1, 0, 2]))
print(bool(), bool(3), bool(0.0), bool(None), bool("x"), bool([]))
d = {1: "one", 0: "zero"}
print(d[True], d[False], True in d, {True: "t"}.get(1))
try:
    len(True)
except TypeError:
    print("TypeError len")
try:
    bool(1, 2)
except TypeError:
    print("TypeError args")
