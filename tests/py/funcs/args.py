# Binding call arguments: defaults, keyword-only parameters, *args, **kwargs,
# and the TypeErrors for every way a call can fail to match.


def f(a, b=2, *args, c, d=4, **kw):
    return (a, b, args, c, d, sorted(kw.items()))


print(f(1, c=3))
print(f(1, 5, 6, 7, c=3, e=9))
print(f(a=1, c=3, d=0))
print(f(*[1, 2, 3], **{"c": 0, "z": 1}))


def g(x, y, z=30):
    return x, y, z


print(g(1, 2), g(1, 2, 3), g(z=3, y=2, x=1), g(1, z=9, y=8))


def h(*, k=1):
    return k


print(h(), h(k=2))


def kwonly_required(a, *, k):
    return a, k


def no_args():
    return "ok"


def varargs_only(*a):
    return a


def kwargs_only(**kw):
    return sorted(kw)


print(no_args(), varargs_only(), varargs_only(1, 2), kwargs_only(), kwargs_only(a=1, b=2))

# Each bad call raises TypeError.
bad_calls = [
    ("too many positional", lambda: g(1, 2, 3, 4)),
    ("too few positional", lambda: g(1)),
    ("missing with keywords", lambda: g(z=1)),
    ("multiple values", lambda: g(1, x=2)),
    ("unexpected keyword", lambda: g(1, 2, w=3)),
    ("missing keyword-only", lambda: kwonly_required(1)),
    ("missing keyword-only with other kw", lambda: kwonly_required(a=1)),
    ("no args given one", lambda: no_args(1)),
    ("no args given keyword", lambda: no_args(q=1)),
    ("duplicate in kwargs dict", lambda: f(1, c=2, **{"c": 3})),
]
for name, call in bad_calls:
    try:
        call()
        print(name, "no error")
    except TypeError:
        print(name, "TypeError")


# Defaults are evaluated once, at definition.
def append_to(x, acc=[]):
    acc.append(x)
    return acc


append_to(1)
print(append_to(2))


# Keyword defaults may refer to earlier names.
base = 10


def with_kw_default(*, scale=base * 2):
    return scale


base = 0
print(with_kw_default())


# Lambdas with every parameter kind.
lam = lambda a, b=1, *r, k=2, **kw: (a, b, r, k, kw)
print(lam(0), lam(0, 9, 8, k=7, q=6))


# Calling with a generator as *args and a non-dict mapping as **kwargs.
class Mapping:
    def keys(self):
        return ["c", "d"]

    def __getitem__(self, key):
        return key.upper()


print(f(*(i for i in range(3)), **Mapping()))
