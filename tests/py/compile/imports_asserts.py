# Imports of every form inside the program, and assert.
import sys
import collections as col
from sys import path as p
import sys as s2
print(p is sys.path, s2 is sys)
print(col.OrderedDict.__name__)

def local_import():
    import sys as local_sys
    from sys import argv
    return local_sys is sys, type(argv).__name__
print(local_import())

try:
    import no_such_module_here
except ImportError:
    print("ImportError")

try:
    from sys import no_such_name
except ImportError:
    print("ImportError name")

try:
    assert False
except AssertionError:
    print("assert raised")
try:
    assert 0, "why"
except AssertionError as e:
    print(e.args)
