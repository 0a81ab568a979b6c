# exp: by hand
# Integer operations that the system refuses or limits by design.

for bad in ('pow(2, 3, 5)', '2 ** (10 ** 9)', '(2 ** 100) ** (2 ** 40)', '1 << (2 ** 40)', '1 >> (2 ** 40)'):
    try:
        eval(bad)
        print(bad, 'no error')
    except (NotImplementedError, MemoryError, OverflowError) as e:
        print(bad, type(e).__name__)
# Powers whose result stays small are still computed for any exponent.
print(1 ** (10 ** 20), (-1) ** (10 ** 20 + 1), 0 ** (10 ** 20), 2 ** 1000 % 1000)
try:
    int.from_bytes(b'\xff', 'big', signed=True)
except NotImplementedError:
    print('from_bytes signed NotImplementedError')
print(int(1e20), int(-3.4e38) < -(10 ** 38), int(2.5e9))
