# Big ints that only the C code holds while it allocates: running totals of
# sum(), chained operations on intermediate results, and printing of values
# made on the fly. Under the collector stress switch every allocation
# collects, so a value kept only through a pointer into it would be freed.
vals = [3 ** (50 + i) for i in range(12)]
print(sum(vals))
print(sum(v * v for v in vals) % (10 ** 40 + 7))
acc = 1
for v in vals:
    acc = (acc * v + 12345678901234567890) // 7 - v
print(acc % (2 ** 127 - 1))
print(str(2 ** 200 + 1), repr(-(2 ** 130)))
print("{:,}".format(10 ** 40 + 1), "{:x}".format(2 ** 140 - 1), "%d|%x" % (7 ** 40, 5 ** 60))
print([-(v + 1) for v in vals[:3]], [~v for v in vals[9:]], abs(-(2 ** 99)))
print(max(vals) - min(vals), divmod(vals[-1], vals[0] + 1))
print("-".join(str(v >> 40) for v in vals[:4]))
