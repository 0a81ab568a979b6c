# A lookup repeated for the same key must run a key's __eq__ as often as the
# full probe would, whatever was remembered from the previous lookup; the
# counts follow this system's probe order (8-bit string hashes, no full-hash
# compare), so they are not CPython's.


class Key:
    calls = 0

    def __init__(self, h):
        self.h = h

    def __hash__(self):
        return self.h

    def __eq__(self, other):
        Key.calls += 1
        return isinstance(other, Key) and other.h == self.h


def text(i):
    return "k%d" % i


d = {text(i): i for i in range(40)}
k = text(7)
h = hash(k)
Key.calls = 0
print(d.get(k), Key.calls)
d[Key(h)] = "x"  # lands in the probe path of k, before or after it
print(d.get(k), Key.calls)
d[k] = 70
print(d[k], Key.calls)
m = text(99)
print(d.get(m), Key.calls)
d[Key(hash(m))] = "y"
d[m] = 99
print(d[m], Key.calls)

s = {text(i) for i in range(40)}
print(k in s, Key.calls)
s.add(Key(h))
print(k in s, Key.calls)
s.add(k)
print(len(s), Key.calls)
print(m in s, Key.calls)
s.add(Key(hash(m)))
s.add(m)
print(m in s, len(s), Key.calls)

# the key's slot comes first in the probe: every lookup of k passes it
for h in (hash(k), hash(k) + 256):
    d = {}
    Key.calls = 0
    print(d.get(k), Key.calls)
    d[Key(h)] = 1
    d[k] = 2
    print(Key.calls, d.get(k), Key.calls)
    d[k] = 3
    d[k] += 1
    print(d[k], Key.calls, len(d))
    s = set()
    print(k in s)
    s.add(Key(h))
    s.add(k)
    print(Key.calls, k in s, Key.calls)
    s.add(k)
    s.discard(k)
    print(k in s, Key.calls, len(s))
