# Step slices of str walk characters, not bytes; tuples take any step too.
t = "aé€😀bç"
print(t[::2], t[1::2], t[::-1], t[-2::-2], t[4:0:-1], t[::7], t[10:0:-1], t[::-3], repr(t[2:2:-1]), t[-100:100:3])
print("abcdef"[::2], "abcdef"[::-1], b"abcdef"[::-2], repr(""[::-1]), "x"[::-5])
for step in (2, -1, -2, 3):
    print(step, (1, 2, 3, 4, 5)[::step], (1, 2, 3)[5:-10:step], ()[::step])
for bad in (lambda: t[::0], lambda: (1, 2)[::0]):
    try:
        bad()
    except ValueError:
        print("ValueError")
