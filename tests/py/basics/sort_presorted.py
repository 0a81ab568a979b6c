# Sorting input that is already in order (dict items, sorted readings) or in
# reverse order stays fast: the key function is called a number of times that
# grows like n log n, not n squared.
calls = [0]


def key(x):
    calls[0] += 1
    return x


n = 2000
for data in (list(range(n)), list(range(n, 0, -1)), [(i // 7, -i) for i in range(n)]):
    calls[0] = 0
    s = sorted(data, key=key)
    print(len(s), s == sorted(data), s[0], s[-1], calls[0] < 40 * n)

d = {i: -i for i in range(n)}
calls[0] = 0
top = sorted(d.items(), key=lambda kv: (key(kv[1]), kv[0]), reverse=True)[:3]
print(top, calls[0] < 40 * n)
