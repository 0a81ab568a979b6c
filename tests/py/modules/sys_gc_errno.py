# exp: by hand
# sys, gc, vireo, errno, __future__ and module objects.
import sys, gc, vireo, errno, __future__, collections, array, io
print(sys.version.startswith("3.4.0; "), sys.version_info, sys.platform, sys.byteorder)
print(sys.maxsize, sys.maxsize == 2**31 - 1)
impl = sys.implementation
print(impl.name, impl._machine, impl._vry, len(impl.version), impl[0] == impl.name)
print(type(sys.argv).__name__, type(sys.path).__name__)
sys.path.append("/lib")
print(sys.path[-1])
sys.path = ["x"]
print(sys.path)
try:
    sys.version = "no"
except AttributeError:
    print("AttributeError")
try:
    sys.exit(3)
except SystemExit as e:
    print("SystemExit", e.args)
try:
    sys.exit()
except SystemExit as e:
    print("SystemExit", e.args)
sys.stdout.write("written\n")
print(hasattr(sys.stdin, "read"), hasattr(sys.stderr, "write"))
try:
    raise ValueError("shown")
except ValueError as e:
    sys.print_exception(e)
print(sys)
print(gc.isenabled())
gc.disable()
print(gc.isenabled())
gc.enable()
print(gc.isenabled())
gc.collect()
print(gc.mem_free() > 0, gc.mem_alloc() > 0)
before = gc.mem_alloc()
junk = [list(range(50)) for i in range(20)]
print(gc.mem_alloc() > before)
del junk
print(vireo.const(5), vireo.const("s"))
print(errno.ENOENT, errno.EIO, errno.EINVAL, errno.ENOTCONN, errno.errorcode[errno.EEXIST], errno.errorcode[2])
print(len(errno.errorcode), 999 in errno.errorcode)
print(__future__.__name__, collections.__name__, array.__name__, io.__name__)
print(collections.OrderedDict.__name__, collections.deque.__name__)
try:
    OSError(errno.ENOENT).args
    raise OSError(errno.ENOENT)
except OSError as e:
    print("OSError", e.args[0])
try:
    import not_a_module_anywhere
except ImportError:
    print("ImportError")
try:
    sys.nothing
except AttributeError:
    print("AttributeError")
