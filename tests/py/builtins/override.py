# exp: by hand
# Assigning to an attribute of builtins overrides the name everywhere; deleting
# the override restores the built-in.
import builtins
saved = []
def fake_print(*args):
    saved.append(args)
builtins.print = fake_print
print("captured", 1)
def inner():
    print("also")
inner()
del builtins.print
print(saved)
builtins.my_global = 99
print(my_global)
try:
    del builtins.not_there
except AttributeError:
    print("AttributeError")
builtins.len = lambda x: -1
print(len([1, 2]))
del builtins.len
print(len([1, 2]))
try:
    print(1, file=object())
except OSError:
    print("OSError")
import usys, sys
print(usys is sys)
