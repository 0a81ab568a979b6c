# Counting with dicts and sets: word frequencies, membership, set algebra and
# dict updates with deletions.
def run(n):
    counts = {}
    for i in range(n):
        k = "k%d" % ((i * 7919) % 1500)
        counts[k] = counts.get(k, 0) + 1
    top = sorted(counts.items(), key=lambda kv: (-kv[1], kv[0]))[:3]
    seen = set()
    dup = 0
    for i in range(n):
        v = (i * 104729) % 5000
        if v in seen:
            dup += 1
        else:
            seen.add(v)
    evens = {v for v in seen if v % 2 == 0}
    threes = set(range(0, 5000, 3))
    algebra = (len(seen & threes), len(evens | threes), len(seen - evens), len(evens ^ threes))
    d = {i: i * i for i in range(n // 2)}
    for i in range(0, n // 2, 3):
        del d[i]
    for i in range(0, n // 2, 6):
        d[i] = -i
    total = 0
    for k in d:
        total += d[k]
    return top, dup, algebra, len(d), total % 1000003


r = None
for _ in range(5):
    r = run(6000)
print(r)
