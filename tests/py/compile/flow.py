# Control flow through blocks: loops with else, break and continue leaving
# try/finally and with blocks, return inside finally, exception handlers.

log = []

class Ctx:
    def __init__(self, name):
        self.name = name
    def __enter__(self):
        log.append("enter " + self.name)
        return self.name
    def __exit__(self, t, v, tb):
        log.append("exit %s %s" % (self.name, t.__name__ if t else None))
        return self.name == "swallow"

# break out of two nested with blocks: both exits run, innermost first.
for i in range(3):
    with Ctx("a") as a, Ctx("b") as b:
        if i == 1:
            break
        log.append("body %d %s %s" % (i, a, b))
print(log)
log.clear()

# continue through finally.
for i in range(3):
    try:
        if i == 1:
            continue
        log.append("try %d" % i)
    finally:
        log.append("finally %d" % i)
print(log)
log.clear()

# return inside try/finally inside a for loop.
def ret_in_finally_loop():
    for i in range(5):
        try:
            return i
        finally:
            log.append("cleanup")
    return -1
print(ret_in_finally_loop(), log)
log.clear()

# A return inside the finally replaces the pending one.
def finally_overrides():
    try:
        return "try"
    finally:
        return "finally"
print(finally_overrides())

# break in finally cancels the exception.
def break_cancels():
    for i in range(2):
        try:
            raise ValueError
        finally:
            break
    return "broke"
print(break_cancels())

# with swallowing an exception.
with Ctx("swallow"):
    raise KeyError
print(log)
log.clear()

# while / for with else, and else skipped by break.
n = 0
while n < 3:
    n += 1
else:
    print("while else", n)
for i in []:
    pass
else:
    print("for else on empty")
for i in range(5):
    if i == 2:
        break
else:
    print("not printed")
print("broke at", i)

# range loops compiled without a range object.
print([i for i in range(3)])
acc = []
for i in range(10, 0, -3):
    acc.append(i)
print(acc)
end = 4
for j in range(1, end):
    end = 0          # the end was evaluated once
    acc.append(j)
print(acc)
for k in range(5, 5):
    print("never")
else:
    print("empty range else")
step = -1
print([i for i in range(3, 0, step)])

# Nested loops with continue/break on the right level.
out = []
for a in range(3):
    for b in range(3):
        if b == a:
            continue
        if b > 1:
            break
        out.append((a, b))
print(out)

# try/except/else/finally order and exception variables.
def tef(exc):
    order = []
    try:
        order.append("try")
        if exc:
            raise exc("x")
    except ValueError as e:
        order.append("except " + type(e).__name__)
    except (TypeError, KeyError):
        order.append("except tuple")
    else:
        order.append("else")
    finally:
        order.append("finally")
    return order
print(tef(None), tef(ValueError), tef(KeyError))
try:
    tef(IndexError)
except IndexError:
    print("IndexError passed through")

def exc_var_deleted():
    e = "before"
    try:
        raise ValueError
    except ValueError as e:
        pass
    try:
        return e
    except NameError:
        return "e unbound"
print(exc_var_deleted())

# Nested handlers and re-raise.
try:
    try:
        raise ValueError("inner")
    except ValueError:
        raise
except ValueError as e:
    print("reraised", e.args)

# raise from.
try:
    try:
        raise KeyError("k")
    except KeyError as k:
        raise ValueError("v") from k
except ValueError as v:
    print(type(v.__cause__).__name__)

# Chained comparisons evaluate the middle operand once.
calls = []
def m(v):
    calls.append(v)
    return v
print(m(1) < m(2) < m(3), m(3) < m(1) < m(0), calls)
print(1 < 2 > 0 != 5, 1 < 2 < 2)

# and / or return operands and short-circuit.
print(0 or "a", "" and 1, None or 0 or [], 1 and 2 and 3)
calls.clear()
r = m(0) and m(1)
r2 = m(1) or m(2)
print(r, r2, calls)

# Conditional expression and not.
print("yes" if calls else "no", not calls, not [])
if not (calls and 0):
    print("not folded")

# assert
try:
    assert 1 == 2, "message"
except AssertionError as e:
    print("assert", e.args)
assert True
