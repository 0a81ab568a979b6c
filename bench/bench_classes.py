# Classes: operator overloading, properties, super() chains and attribute
# lookup through several bases.
class Vec:
    def __init__(self, x, y):
        self.x = x
        self.y = y

    def __add__(self, o):
        return Vec(self.x + o.x, self.y + o.y)

    def __mul__(self, k):
        return Vec(self.x * k, self.y * k)

    def __eq__(self, o):
        return self.x == o.x and self.y == o.y

    @property
    def norm1(self):
        return abs(self.x) + abs(self.y)


class Base:
    def step(self, n):
        return n + 1


class Mid(Base):
    def step(self, n):
        return super().step(n) * 2


class Leaf(Mid):
    def step(self, n):
        return super().step(n) - 1


acc = Vec(0, 0)
leaf = Leaf()
t = 0
for i in range(20000):
    acc = acc + Vec(i % 7, -(i % 5)) * 2
    t = (t + leaf.step(i) + acc.norm1) % 1000003
print(acc.x, acc.y, t, acc == Vec(acc.x, acc.y))
