# __del__ runs when an unreachable instance is swept. Finalisers run with the
# heap locked, so these ones only store into preallocated slots. The
# collector scans the stacks conservatively: a stale word may keep one object
# or another alive for a while, so the checks look at many objects together.
import gc

N = 20
calls = [0] * (N + 8)
kept = [None]


class Res:
    def __init__(self, slot):
        self.slot = slot
        self.payload = "p%d" % slot  # only reachable from the instance

    def __del__(self):
        calls[self.slot] += 1
        kept[0] = self.payload


class Child(Res):
    pass


class Bad:
    def __del__(self):
        calls[N + 7] += 1
        raise ValueError


class Later:
    pass


def later_del(self):
    calls[N + 1] += 1


Later.__del__ = later_del


def deep(n):
    return 0 if n == 0 else deep(n - 1) + 1


def collect():
    deep(30)
    gc.collect()
    gc.collect()


def make():
    # Made in a frame of its own, so no dead value-stack slot of the module
    # frame still points at them.
    g = [Res(i) if i % 2 else Child(i) for i in range(N)]
    g.append(Later())
    g.append(Bad())
    return len(g)


make()
collect()
collect()
done = sum(calls[:N])
print("most finalised", done >= N - 4, "subclass too", sum(calls[0:N:2]) >= N // 2 - 4)
print("never twice", max(calls) == 1)
print("payload kept alive", kept[0] is not None and kept[0][0] == "p", len(kept[0] * 1000) >= 2000)
print("failing and later-added __del__ ran", calls[N + 7], calls[N + 1])
# More collections never call a finaliser twice.
collect()
collect()
print("still never twice", max(calls) == 1, sum(calls[:N]) >= done)


# Instances that stay reachable are not finalised.
def keep():
    global live
    live = Res(N + 2)


keep()
collect()
print("live", calls[N + 2])
live = None
collect()
collect()
print("dead", calls[N + 2])


# A class whose subclass exists cannot gain __del__ afterwards (the subclass
# would silently miss it).
class Base:
    pass


class Sub(Base):
    pass


try:
    Base.__del__ = later_del
except AttributeError as e:
    print("AttributeError")


# gc.collect() inside a finaliser (which runs within a collection) does
# nothing instead of starting a nested collection.
class Collector:
    def __del__(self):
        gc.collect()
        calls[N + 3] += 1


def make_collector():
    for i in range(5):
        Collector()


make_collector()
collect()
collect()
print("collect inside __del__", calls[N + 3] >= 3)
