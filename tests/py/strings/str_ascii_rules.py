# exp: by hand
# Where the system's strings follow their own rules: ASCII-only case and
# character classes, centring with the odd pad on the right (counted in
# characters), step-1 slices of str, byte positions in string streams and the
# repr escape set.
import io

for s in ('héllo wörld', 'ÀÉÎ', '日本語', 'ß'):
    print(s.upper(), s.lower(), s.isalpha(), s.isupper(), s.islower())
print('aé'.upper(), 'AÉ'.lower(), 'É'.isupper(), 'Éa'.islower())
print(repr('ab'.center(5)), repr('é'.center(4)), repr('日本'.center(7)))
for bad in ("'abc'[::2]", "'abc'[::-1]", "'abc'[0:3:2]"):
    try:
        eval(bad)
    except NotImplementedError:
        print(bad, 'NotImplementedError')
print('abc'[::1], 'abc'[::None] if False else 'abc'[:], b'abcd'[::2], b'abcd'[::-1])
s = io.StringIO()
print(s.write('wörld'), s.tell(), len(s.getvalue()))
b = io.BytesIO(10)
print(b.write(b'xyz'), b.getvalue())
print(repr('\u0378\ue000\uffff\U0001ffff\u2029'))
print('{}|{:d}|{:>3}|{:b}'.format(False, True, False, True))
