print("imp_pkg init")
from . import leaf
from .leaf import LEAF
pkg_attr = "pkg"
