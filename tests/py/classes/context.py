# Context managers: __enter__/__exit__, swallowing and re-raising exceptions,
# nesting, and exits on return, break and continue.

log = []


class CM:
    def __init__(self, name, swallow=False):
        self.name = name
        self.swallow = swallow

    def __enter__(self):
        log.append("enter " + self.name)
        return self.name.upper()

    def __exit__(self, typ, val, tb):
        log.append("exit %s %s" % (self.name, typ.__name__ if typ else None))
        return self.swallow


with CM("a") as v:
    log.append("body " + v)
print(log)

log.clear()
with CM("s", swallow=True):
    raise ValueError("hidden")
print(log)

log.clear()
try:
    with CM("r"):
        raise KeyError("shown")
except KeyError as e:
    log.append("caught " + e.args[0])
print(log)

log.clear()
with CM("outer", swallow=True), CM("inner"):
    raise IndexError
print(log)


def ret():
    with CM("ret"):
        return "value"


log.clear()
print(ret(), log)

log.clear()
for i in range(3):
    with CM("loop%d" % i):
        if i == 0:
            continue
        if i == 1:
            break
print(log)


# break out of two nested with blocks exits both, innermost first.
log.clear()
while True:
    with CM("w1"):
        with CM("w2"):
            break
print(log)


# An exception in __exit__ replaces the original one.
class BadExit:
    def __enter__(self):
        return self

    def __exit__(self, *a):
        raise RuntimeError("from exit")


try:
    with BadExit():
        raise ValueError
except RuntimeError as e:
    print("RuntimeError", e)


# A generator-based manager written by hand.
class Managed:
    def __init__(self, gen):
        self.gen = gen

    def __enter__(self):
        return next(self.gen)

    def __exit__(self, typ, val, tb):
        if typ is None:
            try:
                next(self.gen)
            except StopIteration:
                return False
        try:
            self.gen.throw(val)
        except StopIteration:
            return True
        return False


def opened(name):
    log.append("open " + name)
    try:
        yield name + "-handle"
    except ZeroDivisionError:
        log.append("handled division")
    finally:
        log.append("close " + name)


log.clear()
with Managed(opened("f")) as h:
    log.append("use " + h)
with Managed(opened("g")):
    1 / 0
print(log)
