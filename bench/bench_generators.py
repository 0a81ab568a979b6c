# Generator pipelines and generator expressions.
def count(n):
    i = 0
    while i < n:
        yield i
        i += 1


def evens(it):
    for v in it:
        if v % 2 == 0:
            yield v


def squares(it):
    for v in it:
        yield v * v


print(sum(squares(evens(count(1000000)))), sum(x % 3 for x in range(1000000)))
