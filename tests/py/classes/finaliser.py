# __del__ runs when an unreachable instance is swept. Finalisers run with the
# heap locked, so these ones only store into preallocated slots.
import gc

calls = [0] * 8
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
        calls[7] += 1
        raise ValueError


class Later:
    pass


def later_del(self):
    calls[3] += 1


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
    g = [Res(0), Child(1), Later(), Bad()]
    return len(g)


make()
collect()
print("once", calls[0], calls[1], calls[3])
print("payload kept alive", kept[0] in ("p0", "p1"), len(kept[0] * 1000))
print("failing __del__ ran", calls[7])

# More collections never call a finaliser twice.
collect()
print("still once", calls[0], calls[1], calls[3], calls[7])

# Instances that stay reachable are not finalised.
def keep():
    global live
    live = Res(4)


keep()
collect()
print("live", calls[4])
live = None
collect()
print("dead", calls[4])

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
        calls[5] += 1


def make_collector():
    Collector()


make_collector()
collect()
collect()
print("collect inside __del__", calls[5])
