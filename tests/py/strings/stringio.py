# io.StringIO and io.BytesIO.
import io

s = io.StringIO()
print(s.write('hello'), s.write(' world'), s.getvalue(), s.tell())
s.seek(0)
print(repr(s.read(5)), repr(s.read()), repr(s.read()))
s.seek(2)
s.write('XY')
print(s.getvalue())

orig = 'line1\nline2\nline3'
s = io.StringIO(orig)
print(repr(s.readline()), repr(s.readline()), repr(s.readline()), repr(s.readline()))
s.seek(0)
print([line for line in s])
s.write('changed')
print(repr(orig), repr(s.getvalue()))

b = io.BytesIO(b'abc')
b.seek(0, 2)
b.write(b'def')
print(b.getvalue(), b.tell())
b.seek(-2, 2)
print(b.read(), b.seek(-100, 1), b.read(1))
buf = bytearray(4)
b.seek(1)
print(b.readinto(buf), buf)
b = io.BytesIO()
b.seek(3)
b.write(b'!')
print(b.getvalue())

with io.StringIO('ctx') as f:
    print(f.read())
for op in ('f.read()', 'f.write("x")', 'f.getvalue()', 'f.seek(0)'):
    try:
        eval(op)
    except ValueError:
        print(op, 'ValueError')
