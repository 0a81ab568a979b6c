# Lexing, parsing (with constant folding) and compiling source text: a few
# kilobytes of functions, literals, f-strings and comprehensions, many times.
parts = []
for i in range(40):
    parts.append(
        "def f%d(a, b=(%d, 'x'), *c, **d):\n"
        "    x = [a * %d + k for k in range(10) if k %% 3]\n"
        "    s = f'{a}-{b!r:>8}' + 'a longer literal text' \\\n"
        "        ' joined'\n"
        "    if a and not b or c:\n"
        "        return (x, s, 2 ** 10 + %d, {'k': a, 'l': [b, c]}, 1 << 20)\n"
        "    while a > 0:\n"
        "        a -= 1\n"
        "    return None\n" % (i, i, i, i))
src = "".join(parts)
total = 0
for n in range(40):
    g = {}
    exec(src, g)
    total += sum(1 for k in g if k[0] == 'f')
print(len(src), total)
