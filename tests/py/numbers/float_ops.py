# exp: by hand
# Single-precision floats stored with 30 significant bits: repr gives the
# shortest text that reads back as the stored value, digits past the
# precision print as zeros, and conversions to int never meet undefined values.

for v in (0.1, 1.5, 2.0, -0.0, 0.0, 100.0, 1e16, 1e15, 1e-5, 0.0001, 123456.0, 3.14159265, 1e10,
          float('inf'), float('-inf'), float('nan'), 3.4e38, 1e-45, 0.3, 2.5e9, 1/3, 2/3, 1e39, 1e-46):
    print(repr(v), str(v))

# Formatting: correctly rounded to the float's precision, zeros beyond it.
print('%.10f|%.6f|%.1f|%.2f|%.0f|%.0f|%.3e|%g|%G' % (0.1, 0.1, 2.25, 0.125, 2.5, 1.5, 12345.678, 1e-5, 1e20))
print('%5.1f|%-8.2f|%+.1f|% .1f|%08.3f|%e' % (2.25, 3.14159, 1.5, 1.5, -3.14159, 0.0))
print('{:.3}|{:10}|{:<10.2f}|{:^10.1e}|{:+g}|{:.2%}|{:,.2f}|{:_}'.format(3.14159, 1.0, 2.5, 12345.0, 0.5,
      0.25, 1234567.891, 1e6))
print('{}|{:}|{:f}|{:e}|{:g}|{:n}'.format(1.0, 2.5, 1.0, 1.0, 1e-10, 1.5))
print(len('%.500g' % 0.1), len('%.300f' % 1.0), ('%.40f' % (1 / 3))[-10:], len('{:.200e}'.format(2.0)))

# Parsing.
for text in ('1.5', '  -2.5e3  ', '1_000.5', '.5', '5.', 'inf', '-Infinity', 'NaN', '1e39', '1e-46',
             '123456789012345678901234567890', '1e999999999999'):
    print(repr(text), float(text))
for text in ('', '.', 'e5', '1e', '1e+', '-', '1.5x', 'in', '1..5', 'j'):
    try:
        float(text)
        print(repr(text), 'no error')
    except ValueError:
        print(repr(text), 'ValueError')
print(float(), float(5), float(True), float(2 ** 70), float(-(2 ** 200)), float(b'2.5'))

# int() keeps the stored precision; out-of-range values raise.
print(int(2.5e9), int(1e20), int(-1.9), int(0.9), int(1e-30), int(16777217.0))
for v in (float('nan'), float('inf'), float('-inf')):
    try:
        int(v)
    except (ValueError, OverflowError) as e:
        print(v, type(e).__name__)

# Arithmetic.
print(7.5 // 2, -7.5 // 2, 7.5 % 2, -7.5 % 2, 7.5 % -2, divmod(-7.5, 2), divmod(7, -2.5), -0.0 % 5, 0.0 % -5)
print(1.5 + 2, 2 - 1.5, 3 * 1.5, 1 / 4, 2 ** 0.5, 2.0 ** -1, (-8.0) ** 2, 10 ** -1, 0.1 + 0.2)
for bad in ('1.0 / 0', '1.0 // 0', '1.0 % 0', 'divmod(1.0, 0)', '0.0 ** -1', '1 / 0.0'):
    try:
        eval(bad)
    except ZeroDivisionError:
        print(bad, 'ZeroDivisionError')
print(1.5 < 2, 2 <= 2.0, 2 ** 100 > 1e30, 2 ** 200 == float(2 ** 200), float('nan') == float('nan'))
nan = float('nan')
print(nan != nan, 1.0 == True, abs(-2.5), -(-2.5), +1.5, bool(0.0), bool(-0.0), bool(1e-40))
print(hash(2.0) == hash(2), hash(2.0 ** 40) == hash(2 ** 40), hash(-3.0) == hash(-3), hash(float('inf')),
      hash(float('nan')), hash(1e30) == hash(int(1e30)))
print(round(2.5), round(3.5), round(-2.5), round(1.2345, 2), round(1234.5, -2), round(7), type(round(2.7)))

# Complex numbers.
c = complex(1, 2)
print(c, c.real, c.imag, complex(), complex('1+2j'), complex('-j'), complex(2), 2j, -1.5j)
print(c + 1, c * c, c / 2, c / 1j, c / (1 + 1j), c - 2j, abs(3 + 4j), c == complex(1, 2), 1j ** 2, 0j ** 0)
print((-8) ** (1 / 3), (-1) ** 0.5)
for bad in ('c // 2', '0j ** -1', 'c / 0'):
    try:
        eval(bad)
    except (TypeError, ZeroDivisionError) as e:
        print(bad, type(e).__name__)
