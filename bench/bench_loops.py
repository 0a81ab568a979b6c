# Integer arithmetic in tight loops and a while loop with a small-int counter.
def f(n):
    total = 0
    for i in range(n):
        total += i * i % 7
        if total > 1000000:
            total -= 1000000
    return total


def g(n):
    i = 0
    acc = 1
    while i < n:
        acc = (acc * 31 + i) & 0xFFFF
        i += 1
    return acc


print(f(2000000), g(2000000))
