# pend_throw schedules an exception for the next resume of a generator.


def gen():
    try:
        yield 1
    except ValueError as e:
        yield "handled " + str(e)
    yield 3


g = gen()
print(next(g))
print(g.pend_throw(ValueError("later")))
# The exception is raised at the yield whatever the resume sends.
print(g.send(None))
print(next(g))

# The previous pending exception is returned when replaced.
g2 = gen()
next(g2)
first = KeyError("a")
g2.pend_throw(first)
print(g2.pend_throw(ValueError("b")) is first)
print(next(g2))


# pend_throw on a running generator is refused.
def selfish():
    yield me.pend_throw(ValueError())


me = selfish()
try:
    next(me)
except ValueError:
    print("ValueError: running")

# Repr of generators names the function.
print(repr(gen()).startswith("<generator object 'gen' at "))
