# exp: by hand (the traceback on stderr is in our format)
# An uncaught exception ends the program with its traceback, innermost last.
def inner(x):
    return 10 // x


def middle(x):
    y = x - 1
    return inner(y)


print("before")
middle(1)
print("not reached")
