# exp: by hand
# str and tuple slices take only a step of 1 (or None); bytes take any step.
t = "aé€😀bç"
print(t[1:4], t[-2:], t[::1], t[2:100:None], repr(t[4:1]))
print(b"abcdef"[::-2], b"abcdef"[1::2])
for bad in (lambda: t[::2], lambda: t[::-1], lambda: "abc"[::0], lambda: (1, 2, 3)[::2], lambda: (1, 2)[::-1]):
    try:
        bad()
    except NotImplementedError:
        print("NotImplementedError")
    except ValueError:
        print("ValueError")
print((1, 2, 3, 4)[1:3], (1, 2, 3)[::1], ()[::None])
