# Diamonds: attribute lookup and super() follow the bases depth first, left
# to right, so a shared base is reached through the first branch.
calls = []


class Root:
    tag = "root"

    def __init__(self):
        calls.append("Root")

    def ping(self):
        return "Root.ping"


class Left(Root):
    def __init__(self):
        calls.append("Left")
        super().__init__()


class Right(Root):
    tag = "right"

    def __init__(self):
        calls.append("Right")
        super().__init__()

    def ping(self):
        return "Right.ping"


class Bottom(Left, Right):
    def __init__(self):
        calls.append("Bottom")
        super().__init__()


b = Bottom()
print(calls)
# Left has neither tag nor ping of its own, so Root's are found before Right's.
print(b.tag, b.ping(), Bottom.tag)
print(isinstance(b, Right), issubclass(Bottom, Root), Bottom.__bases__ == (Left, Right))


# Explicit calls reach every branch.
class Both(Left, Right):
    def __init__(self):
        Left.__init__(self)
        Right.__init__(self)


calls.clear()
Both()
print(calls)


# A method defined only on the right branch is still found.
class OnlyRight(Root):
    def extra(self):
        return "extra"


class Mix(Left, OnlyRight):
    pass


print(Mix().extra(), Mix().ping())
