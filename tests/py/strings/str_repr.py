# repr of str and bytes: quote choice and escapes.

for s in ('plain', "it's", 'say "hi"', 'both \' and "', 'back\\slash', 'tab\tnl\ncr\r', '\x00\x07\x1f\x7f',
          '\x80\x9f\xa0\xad', 'é ü ß', '日本', '😀', '\u2000\u200f\u2028\u2029', ''):
    print(repr(s), str(s) == s, len(repr(s)))
print(repr(['a', "b'"]), repr(('x',)), repr({'k': 'v'}))
for b in (b'plain', b"it's", b'say "hi"', b'both \' and "', b'\x00\x01\x7f\x80\xff', b'\t\n\r\\', b''):
    print(repr(b), len(b), str(b))
print(b'\x00\x7f\x80'.hex(), b''.hex(), b'\x01\x02\x03'.hex(':'), bytes.fromhex('01 ff a0'), bytes.fromhex(''))
for text in ('0 1', 'zz', '1', 'a g0'):
    try:
        bytes.fromhex(text)
    except ValueError:
        print(repr(text), 'ValueError')
