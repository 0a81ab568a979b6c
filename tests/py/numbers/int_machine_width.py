# Operations on ints just beyond the small-int range (worked out in machine
# arithmetic) must agree with the general digit code at every boundary.
vals = [0, 1, -1, 7, -7, 2**30-1, -2**30, 2**30, -2**30-1, 2**31, 2**47-1, -2**47, 2**47, 2**48-1, -(2**48-1), 2**48, 2**63, -2**64, 12345678901, -98765432109]
out = []
for a in vals:
    for b in vals:
        r = [a + b, a - b, a * b, a & b, a | b, a ^ b, a < b, a <= b, a == b, a != b, a > b, a >= b]
        if b:
            r += [a // b, a % b, divmod(a, b)]
        out.append(r)
for r in out:
    print(r)
try:
    print(2**40 // 0)
except ZeroDivisionError:
    print("zde")
try:
    print(divmod(2**40, 0))
except ZeroDivisionError:
    print("zde2")
x = 2**40
x += 5; x -= 2**41; x *= 3; x //= 7; x %= 1000
print(x)
