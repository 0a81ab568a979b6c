# Object graphs that the collector must keep whole while collections run:
# lists far wider than the mark stack (of strings, of tuples of strings),
# chains far deeper than it, objects longer than 32 blocks, cycles, and
# dicts whose values are the only references to their objects. Garbage of
# every size is made in between, so that collections (explicit and on a full
# heap) and the reuse of freed blocks happen while the graphs are alive.
import gc


def checksum(x, depth=0):
    if isinstance(x, str):
        return len(x) * 31 + (ord(x[0]) if x else 0)
    if isinstance(x, bytes):
        return sum(x) + len(x)
    if isinstance(x, int):
        return x
    if isinstance(x, (list, tuple)):
        s = len(x)
        for i, v in enumerate(x[:200]):
            s = (s * 7 + checksum(v, depth + 1) + i) % 1000003
        return s
    if isinstance(x, dict):
        s = len(x)
        for k in sorted(x)[:200]:
            s = (s * 11 + checksum(k, depth + 1) + checksum(x[k], depth + 1)) % 1000003
        return s
    return 1


def churn(n):
    # Garbage of 1 to 70 blocks.
    junk = None
    for i in range(n):
        junk = [i] * (i % 17) + [str(i) * (i % 9)]
        junk = bytes(i % 1100)
    return junk


wide_strs = ["s%d" % i * (1 + i % 4) for i in range(1000)]
wide_tuples = [("k%d" % i, "v" * (i % 7), i) for i in range(500)]
chain = None
for i in range(400):
    chain = [i, chain, "c%d" % i]
long_list = list(range(300))          # a block of well over 32 blocks
long_bytes = bytes(range(256)) * 9    # raw data, never scanned
ring = [None, "ring"]
ring[0] = [ring, "back"]
table = {}
for i in range(300):
    table["key%d" % i] = ["only here", i, "x" * (i % 40)]

before = [checksum(wide_strs), checksum(wide_tuples), checksum(long_list), checksum(long_bytes), checksum(table)]
for rnd in range(6):
    churn(400)
    gc.collect()
    churn(300)
    after = [checksum(wide_strs), checksum(wide_tuples), checksum(long_list), checksum(long_bytes), checksum(table)]
    print(rnd, after == before)

depth = 0
node = chain
while node is not None:
    assert node[2] == "c%d" % node[0]
    depth += 1
    node = node[1]
print("chain", depth)
print("ring", ring[0][0] is ring, ring[0][1], ring[1])
print("table", len(table), table["key299"][1], len(table["key41"][2]))

# Drop half of everything, collect, and check the rest again.
wide_strs = [s for i, s in enumerate(wide_strs) if i % 2]
wide_tuples = [t for i, t in enumerate(wide_tuples) if i % 2 == 0]
for i in range(0, 300, 2):
    del table["key%d" % i]
chain = chain[1][1]
churn(500)
gc.collect()
print(len(wide_strs), wide_strs[0], wide_strs[-1][:6])
print(len(wide_tuples), wide_tuples[0], wide_tuples[-1][0])
print(len(table), checksum(table) == checksum(dict(table)))
depth = 0
node = chain
while node is not None:
    depth += 1
    node = node[1]
print("chain", depth)
print(sum(long_list), long_bytes[-1], len(long_bytes))
