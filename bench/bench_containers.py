# Lists, dicts and sets: sorting with keys, counting, membership.
def run(n):
    data = [(i * 7919) % 1000 for i in range(n)]
    counts = {}
    for v in data:
        counts[v] = counts.get(v, 0) + 1
    seen = set()
    dup = 0
    for v in data:
        if v in seen:
            dup += 1
        else:
            seen.add(v)
    pairs = sorted(counts.items(), key=lambda kv: (-kv[1], kv[0]))
    srt = sorted(data)
    return pairs[:3], dup, srt[n // 2], len(seen)


r = None
for _ in range(50):
    r = run(12000)
print(r)
