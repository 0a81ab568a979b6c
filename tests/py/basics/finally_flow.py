# finally blocks run on every way out: return, break, continue, exceptions;
# with blocks call __exit__ the same way.
def ret_in_try():
    try:
        return "try"
    finally:
        print("finally after return")


def ret_replaced():
    try:
        return "try"
    finally:
        return "finally"


def ret_in_loop():
    for i in range(5):
        try:
            if i == 2:
                return i * 10
        finally:
            print("loop finally", i)
    return None


def exc_swallowed_by_return():
    try:
        raise ValueError
    finally:
        return "swallowed"


def value_computed_before_finally():
    x = [1]
    try:
        return x[0]
    finally:
        x[0] = 99


print(ret_in_try(), ret_replaced(), ret_in_loop(), exc_swallowed_by_return(), value_computed_before_finally())


def break_continue():
    log = []
    for i in range(4):
        try:
            if i == 1:
                continue
            if i == 3:
                break
            log.append(i)
        finally:
            log.append("f%d" % i)
    return log


print(break_continue())


def nested_finally():
    log = []
    try:
        try:
            try:
                return "inner"
            finally:
                log.append("a")
        finally:
            log.append("b")
    finally:
        log.append("c")
        print(log)


print(nested_finally())


def while_break_through_two():
    n = 0
    while True:
        try:
            try:
                n += 1
                if n == 3:
                    break
            finally:
                print("inner finally", n)
        finally:
            print("outer finally", n)
    return n


print(while_break_through_two())


class CM:
    def __init__(self, name, swallow=False):
        self.name = name
        self.swallow = swallow

    def __enter__(self):
        print("enter", self.name)
        return self.name

    def __exit__(self, t, v, tb):
        print("exit", self.name, t.__name__ if t else None, v.args if v else None, tb is None if not t else "tb")
        return self.swallow


def with_break():
    for i in range(3):
        with CM("outer") as a, CM("inner") as b:
            print("body", a, b)
            break
    return i


print(with_break())


def with_return():
    with CM("r"):
        return "from with"


print(with_return())
with CM("swallow", swallow=True):
    raise KeyError("k")
print("after swallowed exception")
try:
    with CM("pass-through"):
        raise IndexError("i")
except IndexError as e:
    print("propagated", e.args)


def continue_in_with():
    out = []
    for i in range(3):
        with CM("c%d" % i):
            if i < 2:
                continue
            out.append(i)
    return out


print(continue_in_with())


def exception_in_finally():
    try:
        try:
            raise ValueError("first")
        finally:
            raise TypeError("second")
    except TypeError as e:
        return type(e.__context__).__name__


print(exception_in_finally())


def return_in_except():
    try:
        raise ValueError
    except ValueError:
        return "from except"
    finally:
        print("finally after except return")


print(return_in_except())


def loop_else_with_finally():
    for i in range(2):
        try:
            pass
        finally:
            continue
    else:
        return "else reached"


print(loop_else_with_finally())
