# Coroutines: async functions driven by send, awaiting coroutines and
# objects with __await__.

async def inner(x):
    return x + 1

async def outer():
    a = await inner(1)
    b = await inner(a)
    return a * b

c = outer()
print(type(c).__name__)
try:
    c.send(None)
except StopIteration as e:
    print("result", e.value)

class Awaitable:
    def __await__(self):
        yield "suspended"
        return 42

async def uses():
    v = await Awaitable()
    return v

u = uses()
print(u.send(None))
try:
    u.send(None)
except StopIteration as e:
    print("result", e.value)

# A coroutine can be closed and receive thrown exceptions like a generator.
async def waits():
    try:
        await Awaitable()
    except ValueError as e:
        return "caught " + str(e)

w = waits()
w.send(None)
try:
    w.throw(ValueError("v"))
except StopIteration as e:
    print(e.value)
w2 = waits()
w2.send(None)
print(w2.close())
