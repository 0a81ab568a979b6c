# exp: by hand
# Random format strings, arguments and number texts: every outcome must be a
# result or an ordinary exception, never a crash (run it under the sanitizers).
seed = 4242
def rnd(n):
    global seed
    seed = (seed * 1103515245 + 12345) % 2147483648
    return (seed >> 8) % n
alpha = '%{}:!.,_#0123456789-+ <>=^*()sdrxXoeEfFgGcnbi%jzé'
vals = [0, -5, 2**70, 1.5, float('nan'), 'ab', 'é', b'xy', None, [1], (1, 2), {'a': 1}, True]
ok = 0
bad = 0
for i in range(3000):
    fmt = ''.join(alpha[rnd(len(alpha))] for _ in range(rnd(10)))
    args = tuple(vals[rnd(len(vals))] for _ in range(rnd(4)))
    try:
        if rnd(2):
            r = fmt % (args if rnd(3) else (args[0] if args else {}))
        else:
            r = fmt.format(*args, a=1)
        ok += 1
    except (ValueError, TypeError, KeyError, IndexError, OverflowError, NotImplementedError, AttributeError, UnicodeError):
        bad += 1
    try:
        b = fmt.encode()
        b % args
    except (ValueError, TypeError, KeyError, IndexError, OverflowError, NotImplementedError, AttributeError, UnicodeError):
        pass
    try:
        for t in (fmt, fmt.encode()):
            float(t) if rnd(2) else int(t, rnd(37))
    except (ValueError, TypeError):
        pass
print('done', ok + bad)
