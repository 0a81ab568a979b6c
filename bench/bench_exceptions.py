# Raising and catching exceptions, with try/finally on the normal path.
class Stop(Exception):
    pass


def check(i):
    if i % 3 == 0:
        raise Stop(i)
    return i


def run(n):
    caught = 0
    total = 0
    for i in range(n):
        try:
            total += check(i)
        except Stop as e:
            caught += e.args[0] & 1
        finally:
            total += 1
    return caught, total


print(run(600000))
