# Membership in a range is decided by arithmetic, for ranges as long as the
# word range allows, at both ends of it, with negative steps, and for values
# that are not integers (which compare with the items).
r = range(-2**30, 2**30 - 1)
print(5 in r, -2**30 in r, 2**30 - 1 in r, 2**30 - 2 in r, 2**40 in r, -2**40 in r)
print([x in range(0, 10, 3) for x in (-3, 0, 1, 3, 9, 10, 12)])
print([x in range(10, 0, -3) for x in (10, 7, 4, 1, 0, -2, 11, 13, 8)])
print(True in range(2), False in range(1, 3), 3.0 in range(5), 2.5 in range(5), "a" in range(3))
print(0 in range(0), 0 in range(5, 0), 2**31 - 1 in range(2**31 - 10, 2**31 - 1), 2**31 - 2 in range(2**31 - 10, 2**31 - 1))
print(-2**31 in range(-2**31, -2**31 + 3, 2), -2**31 + 2 in range(-2**31, -2**31 + 3, 2), -2**31 + 1 in range(-2**31, -2**31 + 3, 2))
