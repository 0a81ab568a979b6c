# The format-spec mini-language over generated specs: every combination of
# fill, align, sign, '#', '0', width, grouping, precision and type applied to
# integers and strings, including the combinations that must be refused.

seed = 2024


def pick(options):
    global seed
    seed = (seed * 1103515245 + 12345) % 2147483648
    return options[(seed >> 8) % len(options)]


ints = [0, 5, -5, 1234567, -1234567, 2 ** 40, -(2 ** 70), 255, 97]
# Floats whose binary value is short in decimal print the same digits in
# single and double precision.
floats = [0.5, 1234.5, -2.75, 100.0, 1e10, 0.125, 12345.5, float('inf'), float('nan')]
texts = ['', 'ab', 'héllo', '日本', 'x😀']
for i in range(1000):
    kind = i % 4
    align = pick(['', '', '<', '>', '^', '='])
    fill = pick(['', '*', '0', ' ', 'é']) if align else ''
    spec = fill + align + pick(['', '', '+', '-', ' ']) + pick(['', '#']) + pick(['', '', '0'])
    spec += pick(['', '1', '7', '12']) + pick(['', '', ',', '_'])
    if kind == 1 or kind == 2:
        spec += pick(['', 'd', 'b', 'o', 'x', 'X', 'n', 'c'])
        value = pick(ints)
    elif kind == 3:
        spec += pick(['', '', '.0', '.1', '.3']) + pick(['', 'e', 'E', 'f', 'F', 'g', 'G', '%', 'n'])
        value = pick(floats)
    else:
        spec += pick(['', '', '.2', '.0']) + pick(['', 's'])
        value = pick(texts)
    try:
        print(repr(spec), repr(value), repr(('{:' + spec + '}').format(value)))
    except (ValueError, OverflowError) as e:
        print(repr(spec), repr(value), type(e).__name__)
for spec in ('', 'f', '.2f', 'e', 'g', '+', '08.3f', '%', '>6'):
    print(repr(spec), ('{:' + spec + '}').format(0.0), ('{:' + spec + '}').format(-0.0))
