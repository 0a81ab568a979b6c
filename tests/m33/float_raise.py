# Float values held by frames that an exception passes through, or that catch
# one, keep their values: the non-local return restores every register the
# calling convention preserves, floating-point ones included.
def leaf(depth, scale):
    local = scale * 1.25
    if depth == 0:
        raise ValueError(local)
    return leaf(depth - 1, scale * 0.5) + local


def middle(x):
    a = x + 0.5
    b = x * 3.0
    try:
        leaf(4, x)
    except ValueError as e:
        # a and b were live across the raise below this frame.
        return a, b, e.args[0]


for x in (1.0, -2.5, 1024.0, 0.0):
    print(middle(x))


def catcher():
    values = [1.5 * i for i in range(8)]
    total = 0.0
    for i in range(8):
        try:
            if i % 2:
                raise KeyError(i)
            total += values[i]
        except KeyError:
            total -= 0.25
    return total, values[-1]


print(catcher())


# A float computed in C from arguments, interrupted by a raise in a callback.
def key(v):
    if v == 3.0:
        raise RuntimeError("stop")
    return v * 2.0


try:
    sorted([1.0, 2.0, 3.0, 4.0], key=key)
except RuntimeError as e:
    print("caught", e)
print(sum([0.5, 0.25, 0.125]), max(1.5, 2.5, key=lambda v: -v))
