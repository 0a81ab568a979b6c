# exp: by hand
# Parser behaviour that departs from CPython by design: const() declarations,
# f"{x=}" formats with str, __debug__ as a constant, nested f-strings.

_X = const(5)
Y = const(2)
BIG = const(1 << 40)
print(_X + 1, Y, BIG)
# a private constant creates no variable; a public one is also assigned
print("_X" in globals(), "Y" in globals())

def f():
    return _X * Y

print(f())

for src in ("Z = const(a)", "Z = const()", "Z = const(1, 2)"):
    try:
        exec(src)
    except SyntaxError as e:
        print("SyntaxError", e)

s = "txt"
print(f"{s=}", f"{s!r}")
print(__debug__)
try:
    exec("x = f'{f\"{s}\"}'")
except SyntaxError:
    print("nested f-string: SyntaxError")
try:
    exec("x = '\\N{BULLET}'")
except NotImplementedError:
    print("\\N escape: NotImplementedError")
