# str and bytes methods on generated texts over a small alphabet (so that
# separators, repeats and empty pieces are frequent), ASCII and not.

seed = 777


def rnd(n):
    global seed
    seed = (seed * 1103515245 + 12345) % 2147483648
    return (seed >> 8) % n


def show(*values):
    # repr keeps line ends in the texts from reaching the output raw.
    print(repr(values))


def text(alphabet, max_len):
    return ''.join(alphabet[rnd(len(alphabet))] for _ in range(rnd(max_len + 1)))


for alphabet in ('ab ', 'a,b', 'xé😀 ', 'ab\n\r'):
    for _ in range(60):
        s = text(alphabet, 12)
        sub = text(alphabet.strip() or alphabet, 2)
        n = rnd(4) - 1
        i = rnd(9) - 4
        j = rnd(9) - 2
        show(repr(s), repr(sub), n, i, j)
        show(s.split(), s.split(None, n), s.rsplit(None, n), s.strip(), s.lstrip(), s.rstrip(), s.splitlines(),
              s.splitlines(True))
        show(s.find(sub), s.rfind(sub), s.find(sub, i), s.rfind(sub, i, j), s.count(sub), s.count(sub, i, j),
              s.startswith(sub, i), s.endswith(sub, i, j), sub in s, s[i:j], s[i:], s[:j])
        show(s.replace(sub, '-'), s.replace(sub, '', n), s.partition(sub) if sub else '', s.rpartition(sub) if sub else '',
              s.strip(sub), s.lstrip(sub), s.rstrip(sub))
        if sub:
            show(s.split(sub), s.split(sub, n), s.rsplit(sub, n), sub.join(s.split(sub)) == s)
        b = s.encode()
        bs = sub.encode()
        show(b.split(), b.find(bs), b.rfind(bs, i), b.count(bs), b.replace(bs, b'+'), b.strip(bs), b[i:j])
        if bs:
            show(b.split(bs), b.rsplit(bs, n), b.partition(bs), b.rpartition(bs))
