# Raising and catching: the class hierarchy, args, handlers with tuples, else
# and finally, re-raising, chaining with __context__ and __cause__.
def name(e):
    return type(e).__name__ if e is not None else None


for exc_type, base in [
    (ZeroDivisionError, ArithmeticError), (OverflowError, ArithmeticError),
    (KeyError, LookupError), (IndexError, LookupError), (NotImplementedError, RuntimeError),
    (IndentationError, SyntaxError), (UnicodeError, ValueError), (TimeoutError, OSError),
    (BrokenPipeError, OSError), (StopIteration, Exception), (Exception, BaseException),
    (KeyboardInterrupt, BaseException), (SystemExit, BaseException), (GeneratorExit, BaseException),
]:
    try:
        raise exc_type("msg")
    except base as e:
        print(exc_type.__name__, "caught as", base.__name__, e.args, issubclass(exc_type, base))

try:
    raise KeyboardInterrupt
except Exception:
    print("wrong: Exception caught KeyboardInterrupt")
except BaseException as e:
    print("BaseException catches", name(e), e.args)

e = ValueError(1, "two", [3])
print(e.args, len(e.args), ValueError().args, str(ValueError("text")), str(ValueError()))
print(StopIteration(5).value, StopIteration().value)

try:
    try:
        {}["missing"]
    except (TypeError, KeyError) as exc:
        print("tuple handler", name(exc), exc.args)
        raise
except LookupError as exc:
    print("re-raised", name(exc))


def handlers(kind):
    log = []
    try:
        log.append("try")
        if kind == "value":
            raise ValueError(kind)
        if kind == "type":
            raise TypeError(kind)
    except ValueError:
        log.append("except")
    else:
        log.append("else")
    finally:
        log.append("finally")
    return log


print(handlers("none"), handlers("value"))
try:
    handlers("type")
except TypeError as exc:
    print("escaped through finally:", exc)

# Raising a class instantiates it; raising a non-exception is a TypeError.
try:
    raise IndexError
except IndexError as exc:
    print("class raised", name(exc), exc.args)
try:
    raise 42
except TypeError:
    print("raise 42 is a TypeError")

# A bare raise with no active exception.
try:
    raise
except RuntimeError:
    print("bare raise: RuntimeError")

# Implicit chaining: an exception raised while handling another.
try:
    try:
        1 / 0
    except ZeroDivisionError:
        raise KeyError("while handling")
except KeyError as exc:
    print(name(exc), "context", name(exc.__context__), "cause", name(exc.__cause__), exc.__suppress_context__)

# Explicit chaining.
try:
    try:
        int("x")
    except ValueError as inner:
        raise RuntimeError("wrapped") from inner
except RuntimeError as exc:
    print("cause", name(exc.__cause__), "context", name(exc.__context__), exc.__suppress_context__)

try:
    try:
        raise ValueError
    except ValueError:
        raise TypeError from None
except TypeError as exc:
    print("from None: cause", exc.__cause__, "suppress", exc.__suppress_context__, "context", name(exc.__context__))

# The handled exception is the context even when raised from a called function.
def fail():
    raise OSError("inner")


try:
    try:
        raise AttributeError("outer")
    except AttributeError:
        fail()
except OSError as exc:
    print("context across a call:", name(exc.__context__))

# Setting the link attributes.
exc = ValueError("v")
exc.__cause__ = KeyError("k")
print(name(exc.__cause__), exc.__suppress_context__)
exc.__cause__ = None
exc.__context__ = None
print(exc.__cause__, exc.__context__)
try:
    exc.__cause__ = 5
except TypeError:
    print("__cause__ must be an exception or None")

# An exception variable is cleared after its handler.
try:
    raise ValueError
except ValueError as gone:
    pass
try:
    gone
except NameError:
    print("handler variable deleted")


class MyError(Exception):
    def __init__(self, code):
        super().__init__("my error", code)
        self.code = code


try:
    raise MyError(7)
except Exception as exc:
    print(name(exc), exc.code, exc.args, isinstance(exc, MyError))

# Exceptions inside generators, and exceptions in except clauses of loops.
def g():
    try:
        yield 1
        yield 2
    finally:
        print("generator finally")


gen = g()
for v in gen:
    print("got", v)
    break
gen.close()
results = []
for i in range(4):
    try:
        if i % 2:
            raise ValueError(i)
        results.append(i)
    except ValueError as exc:
        results.append(-exc.args[0])
print(results)

# Exception constructors take no keyword arguments.
try:
    ValueError("x", code=1)
except TypeError:
    print("keyword to an exception constructor: TypeError")

e = OSError(2, "no such thing")
print(e.errno, e.strerror, e.args, isinstance(e, OSError))
e = OSError(5, "io", "file.txt")
print(e.filename, OSError().errno)
print(repr(ValueError()), str(KeyError("k")) != "", Exception("a", "b").args)
