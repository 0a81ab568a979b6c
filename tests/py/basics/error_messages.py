# exp: by hand (Kestrel's own wording of the interpreter's errors)
# The messages of the interpreter's errors name what went wrong.
def show(fn):
    try:
        fn()
        print("no error")
    except Exception as e:
        print(type(e).__name__ + ":", e)


def unbound():
    print(x)
    x = 1


def unpack_few():
    a, b, c = [1, 2]


def unpack_many():
    a, b = (1, 2, 3)


def bare_raise():
    raise


class C:
    pass


n = 5
for fn in [
    lambda: undefined_name,
    unbound,
    lambda: n(),
    lambda: [].missing,
    lambda: C.missing,
    lambda: 1 + "a",
    lambda: -[1],
    lambda: 1 < "a",
    lambda: len(5),
    lambda: iter(5),
    lambda: next([]),
    lambda: 1 << -1,
    lambda: 1 // 0,
    unpack_few,
    unpack_many,
    bare_raise,
    lambda: __import__("no_such_module"),
    lambda: __import__("m" * 200),
    lambda: print(**5),
    lambda: print(**{1: 2}),
    lambda: setattr(5, "x", 1),
    lambda: ValueError(x=1),
]:
    show(fn)
try:
    from imp_helper import nothing_here
except ImportError as e:
    print("ImportError:", e)
