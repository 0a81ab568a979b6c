# The messages of argument-binding errors (the wording is Kestrel's own).


def f(a, b, c):
    pass


def g(x, y=1, *, k, m=2):
    pass


def h(p, **kw):
    pass


cases = [
    lambda: f(c=1),        # b (position 1) is the last missing one
    lambda: f(1),          # no keywords: counts are compared
    lambda: f(1, 2, 3, 4),
    lambda: f(1, a=1, c=2),
    lambda: f(1, 2, z=3),
    lambda: g(1),
    lambda: g(1, m=3),
    lambda: h(1, p=2),
    lambda: h(1, **{"q": 1, "p": 2}),
]
for case in cases:
    try:
        case()
        print("no error")
    except TypeError as e:
        print(e)


# A function with keyword-only parameters and no keyword defaults, called
# without keywords.
def kwonly(*, k):
    pass


try:
    kwonly()
except TypeError as e:
    print(e)
