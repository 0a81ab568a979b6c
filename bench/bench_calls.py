# Function and method calls, closures and keyword arguments.
class Point:
    def __init__(self, x, y):
        self.x = x
        self.y = y

    def add(self, other):
        return Point(self.x + other.x, self.y + other.y)

    def norm1(self):
        return abs(self.x) + abs(self.y)


def make_adder(k):
    def add(v):
        return v + k
    return add


def kw(a, b=2, *, c=3):
    return a + b + c


def run(n):
    p = Point(0, 0)
    step = Point(1, -2)
    add3 = make_adder(3)
    s = 0
    for i in range(n):
        p = p.add(step)
        s += add3(i) + kw(i, c=1)
    return p.norm1(), s


print(run(600000))
