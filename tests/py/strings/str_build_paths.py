# Building text: %-formatting and str.format of machine-word and big ints,
# str() of the usual values, len() over multi-byte text, UTF-8 validation,
# case conversion and split/rsplit, at the boundaries of the fast paths.

class S(str):
    def __str__(self):
        return "sub!"

class R:
    def __repr__(self):
        return "R()"
    def __str__(self):
        return "r-str"

ints = [0, 1, -1, 7, -8, 255, -255, 1000, -4096, 2**30 - 1, -2**30, 2**30, -2**30 - 1, 2**31, -2**63, 10**20]
for fmt in ["%d", "%i", "%u", "%x", "%X", "%o", "%#x", "%#X", "%#o", "%5d", "%-5d|", "%05d", "%+d", "% d",
            "%+05d", "%-+6x|", "%#08x", "%#-8o|", "%08X", "%.3d", "%8.4x", "%-08d|", "%+#o", "% 05x"]:
    print(fmt, [fmt % v for v in ints])
print("%d %x" % (True, False), "%5d|" % True, "%d" % 3.99)
print("%s|%5s|%-5s|%.2s|%5.1s|" % ("ab", "ab", "ab", "abc", "xyz"))
print("%s|%4s|%.2s|%-4s|" % ("wörd", "ö", "öäü", "é"))
print("%s %s %s %r %r" % (S("x"), R(), 12, R(), "q'"))
print("%s %s %s %s %s" % (None, [1, 'a'], -7, 2**40, (1,)))
print("%s %s" % ("", "") + "|", "%s" % "é" * 3)
print(b"%s|%5s|%.1s|%d" % (b"ab", b"cd", b"ef", 42))
print("%c%c%5c|" % ("é", 65, "z"))

for spec in ["", "5", "<5", "^7", ">8", "08", "+", " ", ",", "_", "_x", "_b", "#b", "#o", "#x", "#X", "x", "X",
             "=+8", "*^9", "012,", "-", "c"]:
    out = []
    for v in ints:
        if spec == "c" and not 0 <= v < 0x110000:
            continue
        out.append(("{:" + spec + "}").format(v))
    print(repr(spec), out)
print("{} {} {!r} {!s} {:>4}|{:<4}|".format(True, None, "a'b", S("y"), "é", False))
print("{0}{1}{0}|{x:^5}|{x!r:>6}".format(-3, "-", x="ö"))
print("{:{w}}|{:>{w}d}|".format("ab", 17, w=5), "{:,}".format(-12345), "{:05}".format(12), str(-2**30), str(99))

texts = ["", "a", "abcdefg", "abcdefgh", "abcdefghi", "é", "aé", "abcdefgé", "abcdefghé", "éééééééé",
         "日本語のテキスト", "a😀b😀c😀d😀e", "x" * 31 + "ö", "ö" + "y" * 40, "\x7f\x80"]
print([len(t) for t in texts], [len(t * 3) for t in texts])
for t in texts:
    b = t.encode()
    assert b.decode() == t
    for cut in range(len(b)):
        try:
            b[:cut].decode()
        except UnicodeError:
            pass
bad = [b"abcdefgh\xff", b"abcdefghijklmno\xc3", b"\xe2\x82", b"12345678\xed\xa0\x80", b"abcdefg\xf4\x90\x80\x80",
       b"\xc0\xaf", b"abcdefghijklmnopqrstuvwx\x80yz", b"plain ascii that is long enough to span words"]
res = []
for b in bad:
    try:
        res.append(b.decode())
    except UnicodeError:
        res.append("bad")
print(res)

print("W€rd →Zz ABCxyz 123 _@[`{ 日本".upper(), "W€rd →Zz ABCxyz 123 _@[`{ 日本".lower(), b"aZ\xe9\x00".upper(),
      bytearray(b"MiXeD").lower(), "".upper(), "€x".upper() * 3)

cases = ["a,b,,c", ",a,", "", ",", "a", "  lead and  trail  ", "\t\nx \x0b y\x0c\r", "a::b::c", "é,ö,,ü"]
for t in cases:
    print(t.split(","), t.rsplit(","), t.split(), t.rsplit(), t.split(None, 1), t.rsplit(None, 1),
          t.split(",", 1), t.rsplit(",", 1), t.split("::"), t.rsplit("::", 0), t.split(",", -1),
          t.split(sep=","), t.rsplit(maxsplit=1), t.split(",", maxsplit=2))
print(b"a b  c".split(), b"a,b".rsplit(b","), bytearray(b"x y").split(), bytearray(b"1,2").split(b","))
for bad_call in [lambda: "a".split(""), lambda: "a".split(1), lambda: b"a".split(","), lambda: "a".split(",", "x"),
                 lambda: "a".split(",", 1, 2), lambda: "a".split(foo=1)]:
    try:
        bad_call()
        print("no error")
    except (ValueError, TypeError) as e:
        print(type(e).__name__)
print(",".join(str(i) for i in range(12)), "".join(["é", "x", "ö"]), b"-".join([b"a", bytearray(b"b")]))

# replace sizes its result before writing it: growing, shrinking, counted and
# empty patterns.
for t in ["", "a", "ab", "aaa", "abcabc", "éaé", "xxxx"]:
    for old, new in [("", "-"), ("a", ""), ("a", "XY"), ("aa", "b"), ("é", "e"), ("abc", ""), ("x", "xx"), ("zz", "q")]:
        print([t.replace(old, new, n) for n in (-1, 0, 1, 2, 5)], t.replace(old, new))
print(b"abab".replace(b"b", b"cc"), b"".replace(b"", b"x"), b"ab".replace(b"", b"-", 2), bytearray(b"aXa").replace(b"a", b"bb"))

# Concatenation and repetition, short results (built on the stack) and long.
pieces = ["", "a", "é", "ab" * 16, "x" * 63, "y" * 64, "z" * 65]
print([len(a + b) for a in pieces for b in pieces], [(a + b)[-3:] for a in pieces[:4] for b in pieces[:4]])
print([len("é" * n) for n in (0, 1, 31, 32, 33, 100)], "ab" * 3, "" * 5, "q" * -1, b"ab" * 2, 2 * "xy")
print(["%s" % ("k" * n) == "k" * n for n in (0, 1, 64, 65)], "__init__" == "__in" + "it__", "" + "" == "")
print("xx".count("x"), "xxxx".count("xx"), "axbxxcxxx".count("xx"), "aaa".find("aa"), "ab".find("b", 1),
      "zzz".split("zz"), "ababab".count("aba"), "x".count("xy"), "xyxy".rfind("xy"), "é—é".count("—"))

# Searching backwards over texts longer and shorter than a machine word.
hay = ["", "a", "ab", "abcdefgh", "xabcdefghijklmnop", "a" * 17, "é" * 9 + "a", "zzzzzzzzzzzzzzzzzzzzzzzzzza", "abc" * 11]
for h in hay:
    print([h.rfind(n) for n in ("a", "b", "ab", "zz", "é", "éa", "q", "")], [h.find(n) for n in ("a", "bc", "é", "")],
          h.rsplit("a"), h.rsplit("a", 1), h.rpartition("b"), [h.rfind("a", 0, k) for k in (0, 1, 5, 9, 16, 40)])
print(b"a\x00b\x00".rfind(b"\x00"), b"\xff" * 9 + b"x".rjust(1), bytearray(b"abcabc").rfind(b"c"), "x".rindex("x"))

# join fills a result sized in advance.
print(",".join([]), ",".join(["a"]), "".join(["", ""]), "--".join(("x", "yé", "")), ", ".join(str(i) for i in range(5)))
print(b"".join([]), b", ".join([b"a", bytearray(b"b"), b"c"]), bytearray(b"-").join([b"1", b"2"]), "".join(["ab"] * 40)[-5:])
for bad in [lambda: ",".join([1]), lambda: ",".join(["a", b"b"]), lambda: b",".join(["a"])]:
    try:
        bad()
    except TypeError:
        print("TypeError")

# Case conversion a word at a time: every byte value at every alignment.
allb = bytes(range(256))
for k in range(0, 20):
    t = allb[k:k + 150]
    assert t.upper() == bytes((c - 32 if 97 <= c <= 122 else c) for c in t), k
    assert t.lower() == bytes((c + 32 if 65 <= c <= 90 else c) for c in t), k
print("case ok", "@AZ[`az{".upper(), "@AZ[`az{".lower(), ("x" * 20 + "Ab€~").lower(), ("q" * 9 + "É").upper())
print([str(v) for v in ints], str(True), str(-0), [str(i) for i in range(-3, 12)], str(1073741823) + str(-1073741824))
