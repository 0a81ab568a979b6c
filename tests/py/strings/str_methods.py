# str methods on ASCII and non-ASCII text (characters, not bytes, for indices).

texts = ['hello world', '  padded\t\n', 'a,b,,c', '', 'héllo wörld', '日本語のテキスト', 'x😀y😀z', 'AbC dEf', '1a2b']
for s in texts:
    # Case and classes are ASCII only here; the non-ASCII texts are checked
    # against the system's own rules in str_ascii_rules.py.
    if all(ord(c) < 128 for c in s):
        print(repr(s), len(s), s.upper(), s.lower(), s.isspace(), s.isalpha(), s.isdigit(), s.isupper(), s.islower())
    else:
        print(repr(s), len(s))
    print(s.split(), s.split(',') if s else s.split(), s.rsplit(None, 1), s.split(None, 1), s.strip(), s.lstrip(),
          s.rstrip())
    print(s.find('o'), s.rfind('o'), s.find('ö'), s.find('😀'), s.rfind('😀'), s.count('o'), s.count(''),
          s.find('l', 3), s.find('l', -3), s.find('l', 2, 4), s.startswith('he'), s.endswith(('d', 'z')))
    print(s.replace('o', '0'), s.replace('l', 'L', 1), s.replace('', '-'), s.partition(' '), s.rpartition(' '))
    print(s[1:], s[:-1], s[-2:], s[2:5], s[5:2], s[-100:100], s[::1], [c for c in s][:4])

print('a-b-c'.split('-', 1), 'a-b-c'.rsplit('-', 1), 'a--b'.split('-'), '  a  b  '.split(None, 1),
      '  a  b  '.rsplit(None, 1), 'abc'.split('abc'), 'ab'.rsplit('b', 0), 'x'.split(maxsplit=0))
print('l1\nl2\r\nl3\rl4'.splitlines(), 'l1\nl2\r\n'.splitlines(True), ''.splitlines(), 'x\n'.splitlines(keepends=True))
print(','.join(['a', 'b', 'c']), ''.join([]), '日'.join(['x', 'y']), '-'.join('abc'), '+'.join(('1', '2')),
      '.'.join(str(i) for i in range(4)))
print('xxhixx'.strip('x'), 'abcba'.strip('ab'), '  x '.lstrip(), 'éaé'.strip('é'), '😀x😀'.rstrip('😀'), 'ab'.strip(''))
print('hello'.startswith('ell', 1), 'hello'.endswith('ell', 0, 4), 'hello'.startswith(('x', 'he')), ''.startswith(''))
print('abc'.center(7), 'abc'.center(2), 'ab'.center(6), repr('abc'.center(4)))
print('aaaa'.count('aa'), 'abab'.count('ab', 1), 'hello'.index('l'), 'hello'.rindex('l'), 'aaa'.replace('a', 'bb', 2))
for f, args in (('index', ('z',)), ('rindex', ('z',)), ('split', ('',)), ('partition', ('',))):
    try:
        getattr('abc', f)(*args)
    except ValueError:
        print(f, 'ValueError')
for bad in ("'abc' + 1", "'abc'.find(1)", "1 in 'abc'", "'a'.join([1])", "'abc'.startswith(1)"):
    try:
        eval(bad)
    except TypeError:
        print(bad, 'TypeError')
s = 'x😀y'
print(s[0], s[1], s[2], s[-1], s[-2], s[-3], len(s[1]), s[1:2], s[-2:])
try:
    s[3]
except IndexError:
    print('IndexError')
print('abc' < 'abd', 'ab' < 'abc', 'b' > 'abc', 'é' > 'z', 'abc' == 'abc', 'a' * 3, 3 * 'ab', 'x' * 0, 'x' * -1)
print('ab' + 'cd', '' + 'x', 'abc' in 'xabcx', '' in 'a', 'é' in 'héllo', str(), str(12), str('s'), str(b'ab', 'utf-8'))
print('héllo'.encode(), b'h\xc3\xa9llo'.decode(), str(b'\xe2\x82\xac', 'utf-8'), 'abc'.encode('utf-8'))
try:
    b'\xff'.decode()
except UnicodeError:
    print('UnicodeError')
