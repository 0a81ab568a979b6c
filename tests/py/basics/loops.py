# Loops: for/while with else, break and continue, nesting, iteration
# protocols and StopIteration raised by a loop body.
for i in range(3):
    print("for", i)
else:
    print("for else runs")

for i in range(10):
    if i == 2:
        break
else:
    print("not printed")
print("broke at", i)

i = 0
while i < 5:
    i += 1
    if i % 2:
        continue
    print("while even", i)
else:
    print("while else", i)

while True:
    break
else:
    print("not printed")

out = []
for a in range(3):
    for b in range(3):
        if b == a:
            continue
        if b > 1:
            break
        out.append((a, b))
print(out)


class Countdown:
    def __init__(self, n):
        self.n = n

    def __iter__(self):
        return self

    def __next__(self):
        if self.n == 0:
            raise StopIteration
        self.n -= 1
        return self.n


print(list(Countdown(4)), [x * 2 for x in Countdown(3)])
for x in Countdown(2):
    print("countdown", x)

it = iter([1, 2, 3])
print(next(it), list(it))


def gen():
    yield 1
    yield 2
    return 3


print(list(gen()), sum(gen()))

# A StopIteration raised by the body (not the iterator) is an ordinary
# exception.
try:
    for x in [1, 2]:
        raise StopIteration
except StopIteration:
    print("StopIteration from the body propagates")

total = 0
for x in range(1000):
    total += x
print(total)
print([(x, y) for x in range(3) if x for y in "ab"])
print({k: v for k, v in zip("abc", range(3))} == {"a": 0, "b": 1, "c": 2})
print(sorted({x % 3 for x in range(10)}))
print(list(x * x for x in range(5)))
d = {"one": 1}
for k in d:
    print("key", k, d[k])
for ch in "hé!":
    print(ch, end=" ")
print()
for x in b"AB":
    print(x)
