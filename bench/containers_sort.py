# Sorting: plain, reversed, with key functions, already-ordered and repeated
# data, list slicing and reversal.
def lcg(n, seed):
    out = []
    x = seed
    for _ in range(n):
        x = (x * 1103515245 + 12345) & 0x3FFFFFFF
        out.append(x % 100000)
    return out


def run(n):
    data = lcg(n, 7)
    a = sorted(data)
    b = sorted(data, reverse=True)
    c = sorted(data, key=lambda v: (v % 97, v))
    d = sorted(a)
    e = sorted(b)
    words = ["w%05d" % v for v in data[: n // 4]]
    words.sort(key=len)
    f = sorted(words)
    mid = a[n // 4 : 3 * n // 4]
    mid.reverse()
    return a[0], a[-1], b[0], c[:3], d == e, f[0], f[-1], mid[0], len(mid)


r = None
for _ in range(2):
    r = run(6000)
print(r)
