# Module attributes: globals, __dict__, a module-level __getattr__.
import __main__
top = 1
def __getattr__(name):
    if name.startswith("dyn_"):
        return name[4:].upper()
    raise AttributeError(name)
print(__main__.top, __main__.dyn_hello, getattr(__main__, "dyn_x"))
print(hasattr(__main__, "missing"), hasattr(__main__, "dyn_"))
print(__main__.__dict__ is globals(), __main__.__name__)
__main__.added = 5
print(added)
del __main__.added
print("added" in globals())
try:
    __main__.missing
except AttributeError as e:
    print("AttributeError", e.args)
import sys, builtins
print(sys.__name__, builtins.__name__, type(sys).__name__)
