# exp: by hand (CPython has no heap limit)
# Running out of stack or memory raises, and the program goes on.
def recurse(n):
    return recurse(n + 1) + 1


for attempt in range(2):
    try:
        recurse(0)
    except RuntimeError:
        print("deep recursion: RuntimeError", attempt)


def recurse_with_args(a, *args, **kw):
    return recurse_with_args(a + 1, *args, a, **kw)


try:
    recurse_with_args(0, k=1)
except RuntimeError:
    print("deep starred recursion: RuntimeError")


class Deep:
    def __getattr__(self, name):
        return getattr(self, name + "x")


try:
    Deep().a
except RuntimeError:
    print("recursion through __getattr__: RuntimeError")

# Self-containing containers compared with == recurse without end.
a = []
a.append(a)
b = []
b.append(b)
try:
    a == b
except RuntimeError:
    print("self-containing lists: RuntimeError")

# Deeply nested containers: comparing, hashing and printing them either
# finishes or raises RuntimeError; it never overruns the C stack.
t = ()
lst = []
for i in range(4000):
    t = (t,)
    lst = [lst]
d = {}
for i in range(1000):
    d = {1: d}
for label, fn in [("tuple hash", lambda: hash(t)), ("tuple ==", lambda: t == (t[0],)),
                  ("tuple <", lambda: t < (t[0],)), ("tuple repr", lambda: repr(t)),
                  ("list ==", lambda: lst == [lst[0]]), ("list repr", lambda: repr(lst)),
                  ("dict ==", lambda: d == {1: d[1]}), ("dict repr", lambda: repr(d))]:
    try:
        fn()
    except RuntimeError:
        pass
    print(label, "no crash")
t = lst = d = None

try:
    big = [0] * (1 << 28)
except MemoryError:
    print("huge list: MemoryError")
try:
    s = "x" * (1 << 29)
except MemoryError:
    print("huge str: MemoryError")

chunks = []
try:
    while True:
        chunks.append(bytearray(1000))
except MemoryError:
    n = len(chunks)
    chunks = None
    print("heap exhausted after many chunks:", n > 10)
print("still running", sum(range(10)))
