# %-formatting and str.format with the format-spec mini-language.

print('%s|%r|%5s|%-5s|%.2s|%c|%c|%%' % ('ab', 'ab', 'ab', 'ab', 'abc', 'x', 65))
print('%d|%i|%u|%5d|%-5d|%05d|%+d|% d|%x|%X|%#x|%o|%#o|%3.3d' % (1, -2, 3, 4, 5, -6, 7, 8, 255, 255, 255, 8, 8, 5))
print('%d %s' % (2 ** 70, 2 ** 70), '%x' % -(2 ** 70), '%d' % 3.99, '%d' % -3.99, '%d' % True)
print('%(a)s-%(b)d' % {'a': 'x', 'b': 5}, '%s' % [1, 2], '%s' % (1,), '%s %s' % ('a', 'b'), '%*d|%-*d' % (5, 1, 4, 2))
print('%.*f' % (2, 1.5), '%5.1f' % 2.5, 'no args' % (), '%s' % 'é', '%5s|' % 'é', '%.1s' % 'éx')
for fmt, args in (('%d %d', (1,)), ('%d', (1, 2)), ('%(a)s', (1,)), ('%c', ('ab',)), ('%d', ('x',))):
    try:
        fmt % args
    except TypeError:
        print(repr(fmt), 'TypeError')
for fmt in ('%z', '%', '%5', '%(a'):
    try:
        fmt % {'a': 1} if '(' in fmt else fmt % 1
    except ValueError:
        print(repr(fmt), 'ValueError')

print('{}|{}|{}'.format(1, 'a', None), '{0}{1}{0}'.format('x', 'y'), '{a}-{b}'.format(a=1, b=2), '{{}}{{{}}}'.format(3))
print('{:>8}|{:<8}|{:^8}|{:*^9}|{:_>4}'.format('ab', 'ab', 'ab', 'mid', 1), '{!r}|{!s}'.format('q', 'q'))
print('{:08.3f}|{:,}|{:_}|{:_x}|{:,d}|{:010,}|{:#010x}|{:+}|{: }|{:=+8}'.format(-3.14159, 1234567, 10 ** 8,
      2 ** 32, -1234, 1234, 255, 5, 5, 42))
print('{:b}|{:o}|{:x}|{:X}|{:#b}|{:#o}|{:#X}|{:c}|{:d}|{:n}'.format(10, 10, 255, 255, 5, 8, 255, 97, -3, 12))
print('{}|{:}|{:d}|{:>5}|{:5}|{:<5}|'.format(False, True, True, True, 10, 10), '{:e}|{:.1f}|{:%}'.format(1, 2, 1))
print('{:.2}|{:5.1}|{:.3s}|{:>{w}}|{:{f}<{w}}|{:.{p}f}'.format('abc', 'xyz', 'abcdef', 'r', 'l', 1.25, w=4, f='*', p=1))
print('{:>6}|{:^7}|{:.2}|{:é^5}'.format('日本', 'héllo', '😀😀😀', 'x'))
print('{0:>{1}}'.format('x', 3), '{:{}}'.format('y', 3), '{}'.format([1, 'a']), '{}'.format((1,)), '{:>6}'.format(2 ** 70))
for fmt, args, kw in (('{', (), {}), ('}', (), {}), ('{0}{}', (1, 2), {}), ('{}{0}', (1, 2), {}), ('{:=5}', ('x',), {}),
                      ('{:+s}', ('x',), {}), ('{!x}', (1,), {}), ('{:d}', ('x',), {}), ('{:s}', (1,), {}),
                      ('{:5.2.}', (1,), {}), ('{:xx}', (1,), {}), ('{:.1d}', (1,), {})):
    try:
        fmt.format(*args, **kw)
        print(repr(fmt), 'no error')
    except ValueError:
        print(repr(fmt), 'ValueError')
for fmt, args in (('{5}', (1,)), ('{}{}', (1,))):
    try:
        fmt.format(*args)
    except IndexError:
        print(repr(fmt), 'IndexError')
try:
    '{missing}'.format(a=1)
except KeyError:
    print('KeyError')
# The alternate form of floats: a point always, and 'g' keeps its zeros.
for v in (1.0, 1e16, 1e10, 0.5, 100.0, 0.0, -2.5):
    print('{:#}'.format(v), '{:#.3}'.format(v), '{:#g}'.format(v), '{:#.0f}'.format(v), '{:#.0e}'.format(v),
          '%#.2g' % v, '%#.0f' % v, '%#010.3g' % v)
# One level of nested fields in a spec, no deeper.
print('{0:{1}}|{0:{w}.{p}}'.format(3.5, 6, w=7, p=2))
for fmt in ('{0:{1:{2}}}', '{0:' * 50 + '}' * 50):
    try:
        fmt.format(1, 2, 3)
    except ValueError:
        print('nested ValueError')
