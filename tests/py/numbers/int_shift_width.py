# Shifts of ints near the machine-arithmetic limits (48-bit operands, 62-bit
# results) must agree with the general digit code, for both signs.
vals = [0, 1, -1, 3, -3, 2**30 - 1, -2**30, 2**30, 2**31 + 5, -2**31 - 5, 2**47 - 1, -2**47, 2**48 - 1, -(2**48 - 1), 2**48, -2**63]
counts = [0, 1, 2, 13, 14, 15, 16, 17, 30, 31, 32, 33, 47, 48, 61, 62, 63, 64, 65, 100]
for a in vals:
    print(a, [a << k for k in counts])
    print(a, [a >> k for k in counts])
x = 5
x <<= 40; print(x)
x >>= 38; print(x)
for a in (1, 2**40):
    for f in (lambda: a << -1, lambda: a >> -1):
        try:
            print(f())
        except ValueError as e:
            print("ValueError")
# Counts beyond a machine word are refused (the board's ints are 32-bit),
# negative ones included.
for a in (1, 2**40):
    for f in (lambda: a << -2**40, lambda: a >> -2**40):
        try:
            print(f())
        except (ValueError, OverflowError) as e:
            print(type(e).__name__)
for f in (lambda: 1 >> 2**40, lambda: 2**40 >> 2**40, lambda: 1 << 2**40):
    try:
        print(f())
    except (OverflowError, MemoryError) as e:
        print(type(e).__name__)
