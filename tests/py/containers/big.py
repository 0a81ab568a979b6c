# 10,000-element lists, dicts and sets in the default board RAM (each built
# while the previous one has been released).
N = 10000
l = list(range(N))
l2 = [x * 2 for x in l]
print(len(l2), sum(l2), l2[-1])
del l2
d = {}
for i in range(N):
    d[i] = i * i
print(len(d), d[N - 1], sum(d.values()) % 1000003)
for i in range(0, N, 2):
    del d[i]
print(len(d), all(d[i] == i * i for i in range(1, N, 2)))
del d
s = set(range(N))
print(len(s), len(s & set(range(0, N, 3))), len(s - set(range(N // 2))), (N - 1) in s)
del s
words = {}
for i in range(N):
    k = "w%d" % (i % 1000)
    words[k] = words.get(k, 0) + 1
print(len(words), words["w999"], min(words.values()))
del words
l.reverse()
l.sort()
print(l[:3], l[-3:], l == list(range(N)))
t = tuple(l)
print(len(t), t[5000], t.index(9999))
print(sorted(l, reverse=True)[:3])
