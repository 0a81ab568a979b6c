# Imports: modules next to the program, packages with relative imports,
# from-imports, star imports, a module in /lib, failures and sys.modules.
import sys

import imp_helper
import imp_helper as again
from imp_helper import double, value as v

print(imp_helper.value, again is imp_helper, double(v), "imp_helper" in sys.modules)

import imp_pkg
print(imp_pkg.pkg_attr, imp_pkg.LEAF, imp_pkg.leaf.LEAF)
import imp_pkg.sub.deep
print(imp_pkg.sub.SUB, imp_pkg.sub.deep.DEEP)
from imp_pkg.sub import deep as d2
print(d2 is imp_pkg.sub.deep)
from imp_pkg import leaf
print(leaf.LEAF)

from imp_helper import *
print(double(4), "_private" in dir())

# The board's sys.path has "/lib"; CPython gets the same directory here.
if "/lib" not in sys.path:
    sys.path.append("lib")
import imp_in_lib
print(imp_in_lib.WHERE)

for attempt in range(2):
    try:
        import imp_broken
    except ValueError as e:
        print("attempt", attempt, "failed:", e.args[0], "imp_broken" in sys.modules)

def missing_module():
    import no_such_module


def missing_name():
    from imp_helper import no_such_name


def missing_submodule():
    import imp_pkg.no_such


def overlong_name():
    # Longer than any path buffer: an ImportError, never an overrun.
    __import__("m" * 300)


def overlong_dotted_name():
    __import__("imp_pkg." + "x" * 200 + ".y")


for fn in [missing_module, missing_name, missing_submodule, overlong_name, overlong_dotted_name]:
    try:
        fn()
    except ImportError:
        print(fn.__name__, "-> ImportError")

try:
    from . import something
except ImportError:
    print("relative import outside a package -> ImportError")

# A directory without __init__.py: a file of the same name wins; without one
# it is a namespace package whose modules still import.
import imp_nsfile
print(imp_nsfile.KIND)
import imp_nsonly.part
print(imp_nsonly.part.PART, imp_nsonly.__name__)
from imp_nsonly import part as p2
print(p2 is imp_nsonly.part)

m = __import__("imp_pkg.sub.deep")
print(m is imp_pkg)
print(__name__)
