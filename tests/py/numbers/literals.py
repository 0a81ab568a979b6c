# Number literals in source: every prefix, separators, imaginary numbers,
# big values, and the malformed ones that are syntax errors.

print(0x1F, 0X1f, 0o17, 0O17, 0b101, 0B101, 1_000, 0x_ff, 00, 0, 1e3, 1E3, 2.5e-3, .5, 5., 3j, 1.5J, 1e3j)
print(123456789012345678901234567890, -0x7fffffffffffffffffff, 0b1 << 100, 1_000_000_000_000)
print(1073741823, 1073741824, -1073741824, -1073741825, type(1073741824).__name__)
for text in ('012', '0x', '0b2', '0o8', '09', '1e', '0x1g'):
    try:
        eval(text)
        print(text, 'no error')
    except SyntaxError:
        print(text, 'SyntaxError')
# complex() from text.
print(complex('(1+2j)'), complex(' ( -3j ) '), complex('2'), complex('1e3-1.5j'), complex('-j'), complex('1-j'))
for text in ('(1+2j', '()', '1+2j)', '1+', 'j+1', '', '1+2', '2j+1'):
    try:
        complex(text)
        print(repr(text), 'no error')
    except ValueError:
        print(repr(text), 'ValueError')
