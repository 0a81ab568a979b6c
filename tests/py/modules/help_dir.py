# exp: by hand
# help(module) and dir() over interned names.
import gc, vireo
help(vireo)
print(sorted(dir(vireo)))
print("collect" in dir(gc), "__name__" in dir(gc))
