# A long, fixed sequence of mixed edits on a bytearray and an array, checked
# against the expected contents at intervals: slice stores that grow and
# shrink, deletions, appends, extends (also from themselves) and repetition.
from array import array

seed = 12345


def rnd(n):
    global seed
    seed = (seed * 1103515245 + 12345) & 0x7FFFFFFF
    return seed % n


ba = bytearray(b"start")
ar = array("h", [1, 2, 3])
for step in range(400):
    op = rnd(7)
    n = len(ba)
    i = rnd(n + 1)
    j = i + rnd(n - i + 1)
    if op == 0:
        ba[i:j] = bytes(rnd(256) for _ in range(rnd(6)))
    elif op == 1:
        del ba[i:j]
    elif op == 2:
        ba.append(rnd(256))
    elif op == 3:
        ba.extend(bytearray(rnd(4)))
    elif op == 4 and n < 200:
        ba[i:j] = ba
    elif op == 5 and n < 100:
        ba += ba[i:j]
    elif op == 6 and n:
        ba[rnd(n)] = rnd(256)
    m = len(ar)
    k = rnd(m + 1)
    ar[k:k + rnd(3)] = array("h", [rnd(2000) - 1000 for _ in range(rnd(4))])
    if rnd(5) == 0 and m < 50:
        ar.extend(ar)
    if rnd(9) == 0 and m > 40:
        ar = ar[: m // 2] * 1
    if step % 50 == 49:
        print(step, len(ba), sum(ba), len(ar), sum(ar), bytes(ba[:8]).hex(), list(ar[:4]))
print(ba.count(b"\x00"), list(ar) == list(array("h", list(ar))))
