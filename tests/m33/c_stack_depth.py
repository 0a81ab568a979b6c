# exp: by hand (RuntimeError where CPython raises its subclass RecursionError)
# Deep recursion through C (a key function that sorts again) stops with
# RuntimeError before the C stack runs out: on the board its end is guarded by
# the processor's stack limit, which would fault instead.
def g(n):
    return sorted([3, 2, 1], key=lambda v: g(n + 1) if n < 100000 else v)


for attempt in range(3):
    try:
        g(0)
    except RuntimeError as e:
        print(attempt, type(e).__name__)


# The interpreter is intact afterwards.
print(sorted([3, 1, 2], key=lambda v: -v), sum(range(100)))
