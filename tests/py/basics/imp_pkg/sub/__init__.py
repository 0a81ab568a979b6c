from .. import pkg_attr
from ..leaf import LEAF as parent_leaf
SUB = (pkg_attr, parent_leaf, __name__)
