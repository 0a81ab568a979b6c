# print with sep, end, file and flush; repr/str forms.
import io
print(1, 2, sep="")
print(1, 2, 3, sep=", ", end=".\n")
print("a", end="")
print("b")
print()
print(sep="x")
print("x", "y", sep=None, end=None)
print([1, "two"], ("t",), {"k": "v"}, None, True, 1.5, "s")
buf = io.StringIO()
print("to", "buffer", file=buf, sep="-")
print(42, file=buf, end="!", flush=False)
print(repr(buf.getvalue()))
print(end="", file=buf)
try:
    print(1, bogus=2)
except TypeError:
    print("TypeError")
try:
    print(1, sep=5)
except TypeError:
    print("TypeError")
