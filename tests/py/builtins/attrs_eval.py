# getattr family, dir, eval, exec, compile.
def check(f, *args, **kw):
    try:
        print("ok", repr(f(*args, **kw)))
    except Exception as e:
        print(type(e).__name__)

class A:
    x = 1
    def m(self):
        return "m"
a = A()
print(getattr(a, "x"), getattr(a, "y", 7), hasattr(a, "x"), hasattr(a, "nope"), getattr(a, "m")())
check(getattr, a, "nope")
check(getattr, a, 5)
check(hasattr, a, 5)
setattr(a, "z", 9)
print(a.z, hasattr(a, "z"))
delattr(a, "z")
print(hasattr(a, "z"))
check(delattr, a, "z")
class P:
    @property
    def bad(self):
        raise ValueError("inside")
check(hasattr, P(), "bad")
check(getattr, P(), "bad", 1)
print("m" in dir(a), "x" in dir(A), "append" in dir([]), "keys" in dir({}))
class WithDir:
    def __dir__(self):
        return ["b", "a"]
print(sorted(dir(WithDir())))

print(eval("1 + 2"), eval("[x * 2 for x in range(3)]"), eval("3 "))
g = {"v": 10}
print(eval("v + 1", g), eval("v + w", g, {"w": 5}))
exec("w = v * 2", g)
print(g["w"])
loc = {}
exec("a = 1\nb = a + 1", None, loc)
print(sorted(loc.items()))
exec("zz = 42")
print(zz)
print(exec("1"), eval(b"4 * 4"))
check(eval, "1 +")
check(eval, "x_undefined")
check(eval, "1", [])
check(exec, "x = 1", 5)
c = compile("3 * 3", "<in>", "eval")
print(eval(c))
c = compile("k = 5\nprint('exec', k)", "f", "exec")
exec(c)
ns = {}
exec(c, ns)
print(ns["k"])
c = compile("7", "s", "single")
check(compile, "1", "f", "bad")
check(compile, "def", "f", "exec")
def make():
    return eval("local_var", {"local_var": "from globals"})
print(make())
