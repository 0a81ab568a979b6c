# exp: by hand
# Printing exceptions: tracebacks with limits, chained causes and contexts, a
# suppressed context, and chains that loop back on themselves.
import traceback

def show(e, **kw):
    print(traceback.format_exception(e, **kw)[0], end="")
    print("--")

def a(n):
    if n == 0:
        raise ValueError("deep")
    a(n - 1)

try:
    a(2)
except ValueError as e:
    deep = e
show(deep)
show(deep, limit=2)
show(deep, limit=-2)
show(deep, limit=-10)

try:
    try:
        {}["k"]
    except KeyError:
        raise TypeError("while handling")
except TypeError as e:
    show(e)

try:
    try:
        1 // 0
    except ZeroDivisionError as z:
        raise RuntimeError("wrapped") from z
except RuntimeError as e:
    show(e)

try:
    try:
        1 // 0
    except ZeroDivisionError:
        raise RuntimeError("no context") from None
except RuntimeError as e:
    show(e)

x = ValueError("x")
y = KeyError("y")
x.__context__ = y
y.__context__ = x
show(x)
z = OSError("self")
z.__cause__ = z
show(z)

# A failure while printing must not leave the exception marked as printed.
class Flaky:
    fail = True
    def __str__(self):
        if Flaky.fail:
            raise RuntimeError("cannot print")
        return "flaky"
    __repr__ = __str__

e = ValueError(Flaky())
try:
    show(e)
except RuntimeError as r:
    print("RuntimeError", r)
Flaky.fail = False
f = KeyError("f")
f.__context__ = e
show(f)
