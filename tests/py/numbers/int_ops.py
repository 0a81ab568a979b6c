# Integer edge cases: floor division signs, shifts, bitwise on negatives,
# conversions and the int methods.

for a in (7, -7, 2 ** 40 + 3, -(2 ** 40 + 3)):
    for b in (2, -2, 3, -3, 2 ** 33, -(2 ** 33)):
        print(a, b, a // b, a % b, divmod(a, b))

print(-(2 ** 100) >> 1, -(2 ** 100 + 1) >> 1, -1 >> 100, 1 >> 100, -(2 ** 100) >> 200)
print(-1 & 0xFF, ~0, -(2 ** 70) | 1, -(2 ** 70) & -(2 ** 69), (2 ** 70 - 1) ^ -(2 ** 35))
print(1 << 30, (2 ** 30 - 1) * 2, -(-2 ** 30), abs(-2 ** 30), 1 << 100 >> 99)
small_min = -1073741824
print(-small_min, abs(small_min), small_min - 1, small_min * -1)

for bad in ('1 << -1', '1 >> -1', '(2 ** 80) << -1', '1 // 0', '1 % 0', '(2 ** 80) // 0', '(2 ** 80) % 0',
            'divmod(2 ** 80, 0)', '1 / 0', '(2 ** 80) / 0'):
    try:
        eval(bad)
        print(bad, 'no error')
    except (ValueError, ZeroDivisionError) as e:
        print(bad, type(e).__name__)

print(2 ** -1, 10 ** -2 == 0.01, (2 ** 80) / (2 ** 79), 7 / 2, (2 ** 80) ** -1 > 0)

for text, base in (('0x10', 0), ('0x10', 16), ('0X1f', 0), ('0o17', 0), ('0b101', 0), ('00', 0), ('0', 0),
                   ('1_000', 10), ('  -42  ', 10), ('+7', 10), ('zz', 36), ('ZZ', 36), ('777', 8),
                   ('123456789012345678901234567890', 10), ('-0x' + 'f' * 40, 0)):
    print(repr(text), base, int(text, base))
for text, base in (('0x10', 10), ('012', 0), ('', 10), (' ', 10), ('-', 10), ('0x', 16), ('12a', 10),
                   ('1 2', 10), ('9', 8), ('2', 2), ('1', 37), ('1', 1)):
    try:
        int(text, base)
        print(repr(text), base, 'no error')
    except ValueError:
        print(repr(text), base, 'ValueError')
print(int(), int(5), int(-2.9), int(2.9), int(True), int('  12  '), int(b'34'))
for v in (float('nan'), float('inf'), float('-inf')):
    try:
        int(v)
    except (ValueError, OverflowError) as e:
        print(v, type(e).__name__)

for v in (0, 1, -1, 255, 256, -(2 ** 30), 2 ** 30, 2 ** 100, -(2 ** 100) + 1):
    print(v, v.bit_length())

print((255).to_bytes(1, 'little'), (1024).to_bytes(2, 'big'), (1024).to_bytes(4, 'little'))
print((-1).to_bytes(2, 'big', signed=True), (-128).to_bytes(1, 'big', signed=True), (2 ** 64 - 1).to_bytes(8, 'big'))
print((-(2 ** 63)).to_bytes(8, 'little', signed=True), (0).to_bytes(0, 'big'), (5).to_bytes(3, 'big', signed=True))
for v, n, signed in ((256, 1, False), (128, 1, True), (-129, 1, True), (-1, 4, False), (2 ** 64, 8, False)):
    try:
        v.to_bytes(n, 'big', signed=signed)
        print(v, n, 'no error')
    except OverflowError:
        print(v, n, signed, 'OverflowError')
try:
    (1).to_bytes(-1, 'big')
except ValueError:
    print('negative length ValueError')
try:
    (1).to_bytes(1, 'middle')
except ValueError:
    print('byteorder ValueError')

for data in (b'', b'\x01', b'\x01\x02', b'\xff\xff\xff', b'\x01\x02\x03\x04\x05\x06\x07\x08\x09'):
    print(int.from_bytes(data, 'big'), int.from_bytes(data, 'little'))

print(hash(5) == hash(5), hash(2 ** 100) == hash(2 ** 100), hash(2 ** 40) == hash(2.0 ** 40))
print({2 ** 40: 'a'}[2.0 ** 40], {3: 'b'}[3.0], 2 ** 100 == 2.0 ** 100, 10 ** 20 > 1e19)
print(True + 1, True * (2 ** 70), (2 ** 70) * True, 3 * 'ab', 'ab' * 3, (2 ** 3) * [0], [1] * 2)
print(int('ff', base=16), int('0x1f', base=0), int('777', 8), int('-1010', 2))
