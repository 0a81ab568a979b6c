print("imp_pkg.leaf runs")
LEAF = "leaf of " + __name__
