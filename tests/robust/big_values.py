# Integers, strings and source lines far larger than the heap or than any
# sensible program: each either works or ends in MemoryError, OverflowError or
# ValueError, and the interpreter keeps working afterwards.
LIMITS = (MemoryError, OverflowError, ValueError)


def attempt(name, fn, check=None):
    try:
        got = fn()
    except LIMITS:
        print(name, "good")
        return
    print(name, "good" if check is None or check(got) else "WRONG")


# Huge integers: arithmetic that fits gives right answers.
big = 7 ** 5000
attempt("pow digits", lambda: len(str(big)), lambda n: n == 4226)
attempt("divmod", lambda: divmod(big * 3 + 2, big), lambda r: r == (3, 2))
attempt("str round trip", lambda: int(str(big)) == big, lambda r: r)
attempt("hex round trip", lambda: int(hex(big), 16) == big, lambda r: r)
attempt("shift back", lambda: (big << 100000) >> 100000 == big, lambda r: r)
attempt("int from long text", lambda: int("9" * 20000) + 1 == 10 ** 20000, lambda r: r)
attempt("bytes round trip", lambda: int.from_bytes(big.to_bytes(2000, "big"), "big") == big, lambda r: r)
# Results larger than the heap.
attempt("huge shift", lambda: 1 << (1 << 40))
attempt("huge pow", lambda: 10 ** (10 ** 9))
attempt("huge mul", lambda: (10 ** 30000) ** 300)
attempt("huge negative shift", lambda: -1 << (1 << 62))
attempt("shift by huge", lambda: 5 >> (1 << 100), lambda r: r == 0)
attempt("to_bytes too short", lambda: big.to_bytes(10, "big"))
attempt("float of huge", lambda: float(big))
attempt("round huge", lambda: round(big, -10 ** 6), lambda r: r == 0)

# Long strings and containers.
attempt("repeat str", lambda: "x" * (1 << 40))
attempt("repeat bytes", lambda: b"ab" * (1 << 62))
attempt("repeat list", lambda: [0] * (1 << 60))
attempt("repeat tuple", lambda: (1, 2) * (1 << 61))
attempt("bytes count", lambda: bytes(1 << 40))
attempt("bytearray count", lambda: bytearray(1 << 40))
attempt("range len", lambda: len(range(1 << 70)))
attempt("join grows", lambda: len("".join(["y" * 1000] * 2000)))
attempt("center", lambda: "a".center(1 << 40))
attempt("format width", lambda: "{:1000000000}".format(1))
attempt("percent width", lambda: "%1000000000d" % 1)
attempt("replace growth", lambda: ("a" * 1000).replace("a", "b" * 100000))
s = "abc" * 20000
attempt("long str ops", lambda: (s.upper().lower() == s, s.count("bc"), s.find("cab", 59990)),
        lambda r: r == (True, 20000, 59990))
attempt("split many", lambda: len(("a," * 20000).split(",")), lambda n: n == 20001)

# A very long source line and a very long string literal in source.
attempt("long line", lambda: eval("+".join(["1"] * 30000)), lambda r: r == 30000)
attempt("long literal", lambda: len(eval('"' + "z" * 100000 + '"')), lambda r: r == 100000)


def unknown_name():
    try:
        eval("n" * 100000)
    except (NameError, RuntimeError):
        return True


attempt("long name", unknown_name, lambda r: r)
attempt("long number", lambda: eval("1" * 50000) % 9, lambda r: r == 50000 % 9)
g = {}
try:
    exec("v = 1\n" + "#" * 200000 + "\nv += 1\n", g)
    print("long comment", "good" if g["v"] == 2 else "WRONG")
except LIMITS:
    print("long comment good")

# Still working.
print(sum(range(100)), "ok" * 3)
