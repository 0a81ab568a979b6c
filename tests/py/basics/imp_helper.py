# Imported by imports.py.
print("imp_helper runs once")
value = 42
_private = "hidden"


def double(x):
    return 2 * x
