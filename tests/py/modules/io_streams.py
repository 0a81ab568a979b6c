# Stream methods over the in-memory streams: read, readline,
# iteration, write, seek, tell, close and context management.
import io
s = io.StringIO("line one\nline two\nlast")
print(repr(s.read(4)), repr(s.readline()), repr(s.readline()), repr(s.readline()), repr(s.readline()))
s.seek(0)
print(list(s))
s.seek(5)
print(s.tell(), repr(s.read()))
print(s.seek(0), s.tell())
print([line for line in s])
t = io.StringIO()
print(t.write("hello"), t.write(" "))
t.write("wörld\n")
print(repr(t.getvalue()))
t.seek(0)
print(repr(t.read(3)), repr(t.read(100)), repr(t.read()))
u = io.StringIO("ab\u20accd")
print(repr(u.read(3)), repr(u.read(1)), repr(u.read(1)))
b = io.BytesIO(b"\x00\x01abc\ndef")
print(b.read(2), b.readline(), b.read(), b.read(5))
b.seek(1)
buf = bytearray(3)
print(b.readinto(buf), buf)
b = io.BytesIO()
print(b.write(b"xyz"), b.write(bytearray(b"12")), b.getvalue())
b.write(b"hello world"[6:])
print(b.getvalue())
try:
    b.seek(-1)
except (OSError, ValueError):
    print("negative seek refused")
with io.StringIO("ctx") as c:
    print(c.read())
try:
    c.read()
except (OSError, ValueError):
    print("closed")
s = io.StringIO("a\nb\n")
print(s.readline(1), repr(s.readline(5)), repr(s.readline()))
