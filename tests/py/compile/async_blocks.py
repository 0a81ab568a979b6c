# async for and async with: awaited enter/exit on every way out of the block.
log = []
class AM:
    def __init__(self, name, swallow=False):
        self.name = name
        self.swallow = swallow
    async def __aenter__(self):
        log.append("enter " + self.name)
        return self.name
    async def __aexit__(self, t, v, tb):
        log.append("exit %s %s" % (self.name, t.__name__ if t else None))
        return self.swallow

class AI:
    def __init__(self, n):
        self.n = n
    def __aiter__(self):
        return self
    async def __anext__(self):
        if self.n == 0:
            raise StopAsyncIteration
        self.n -= 1
        return self.n

async def main():
    async with AM("a") as a:
        log.append("body " + a)
    async with AM("s", True):
        raise KeyError
    try:
        async with AM("r"):
            raise ValueError
    except ValueError:
        log.append("propagated")
    for i in range(3):
        async with AM("b%d" % i):
            if i == 1:
                break
            if i == 0:
                continue
    async for v in AI(3):
        log.append("it %d" % v)
        if v == 1:
            break
    else:
        log.append("no")
    async for v in AI(2):
        log.append("it2 %d" % v)
    else:
        log.append("else")
    return await ret()

async def ret():
    async with AM("x"):
        return "returned"

c = main()
try:
    c.send(None)
except StopIteration as e:
    print(e.args)
for l in log:
    print(l)
