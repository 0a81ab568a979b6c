# %-formatting over generated directives: flags, width, precision and every
# conversion, applied to integers, strings and floats with short binary values
# (whose digits are the same in single and double precision).

seed = 99


def pick(options):
    global seed
    seed = (seed * 1103515245 + 12345) % 2147483648
    return options[(seed >> 8) % len(options)]


ints = [0, 7, -7, 255, -255, 123456789, 2 ** 40, -(2 ** 70)]
texts = ['', 'ab', 'héllo', '日本']
floats = [0.5, -2.75, 1234.5, 100.0, 0.125, 1048576.0, 12345.5, float('inf'), float('-inf'), float('nan')]
for i in range(900):
    kind = i % 3
    flags = pick(['', '', '-', '+', ' ', '#', '0', '-0', '+0', '#0', ' #'])
    spec = '%' + flags + pick(['', '1', '6', '12', '*'])
    if kind == 0:
        spec += pick(['', '', '.0', '.3']) + pick(['d', 'i', 'u', 'x', 'X', 'o', 's', 'r'])
        value = pick(ints)
    elif kind == 1:
        spec += pick(['', '', '.0', '.2', '.*']) + pick(['s', 'r'])
        value = pick(texts)
    else:
        spec += pick(['', '', '.0', '.1', '.3']) + pick(['e', 'E', 'f', 'F', 'g', 'G', 'd'])
        value = pick(floats)
    args = [value]
    if '*' in spec:
        args.insert(0, 5)
        if spec.count('*') == 2:
            args.insert(0, 8)
    try:
        print(repr(spec), repr(value), repr(spec % tuple(args)))
    except (ValueError, TypeError, OverflowError) as e:
        print(repr(spec), repr(value), type(e).__name__)
