# bytes: construction, operators and the methods shared with str.

print(bytes(), bytes(3), bytes([1, 2, 255]), bytes(range(4)), bytes(b'ab'), bytes('é', 'utf-8'), bytes(bytearray(b'xy')))
for bad in ("bytes('x')", "bytes(-1)", "bytes([256])", "bytes([-1])"):
    try:
        eval(bad)
    except (TypeError, ValueError) as e:
        print(bad, type(e).__name__)
b = b'hello world'
print(len(b), b[0], b[-1], b[1:4], b[::2], b[::-1], b[-3:], list(b[:3]), b[100:], 104 in b, b'wor' in b)
print(b.upper(), b.split(), b.split(b'o'), b.rsplit(b' ', 1), b.replace(b'l', b'L'), b.find(b'o'), b.rfind(b'o'),
      b.count(b'l'), b.startswith(b'he'), b.endswith(b'ld'), b.strip(b'hd'), b.partition(b' '), b.center(15))
print(b' '.join([b'a', b'b', bytearray(b'c')]), b'ab' + b'cd', b'ab' * 3, b'a' < b'b', b'ab' == b'ab', b'a' == 'a')
print(b'%d-%s-%r' % (5, b'x', b'y'), b'{}'.format(1) if hasattr(b'', 'format') else b'1', b'a\nb\r\nc'.splitlines())
for bad in ("b'a' + 'b'", "b'abc'.find('a')", "'a' in b'abc'", "b''.join(['a'])"):
    try:
        eval(bad)
    except TypeError:
        print(bad, 'TypeError')
print(b'abc'.decode(), b'\xe6\x97\xa5'.decode('utf-8'), b'x'.isalpha(), b'1'.isdigit(), b' '.isspace())
