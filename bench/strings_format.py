# %-formatting and str.format of integers and strings (the output is checked
# against CPython, so floats are left out: their digits differ by design).
def run(n):
    out = []
    acc = 0
    for i in range(n):
        a = "%5d|%-6s|%04x|%+d" % (i, "k" * (i % 4), i * 7, -i)
        b = "{:>8}|{:<5}|{:^7}|{:#b}|{:,}".format(i, "v", "mid", i & 255, i * 1001)
        c = "{0}{1}{0}".format(i % 10, "-")
        acc += len(a) + len(b) + len(c)
        if i % 1000 == 0:
            out.append(a + b + c)
    return acc, out[-1], len(out)


r = None
for _ in range(20):
    r = run(5000)
print(r)
