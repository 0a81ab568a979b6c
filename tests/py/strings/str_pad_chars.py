# center, ljust and rjust count characters; the fill is one character.
s = "héllo"
print(repr(s.center(9)), repr(s.ljust(8)), repr(s.rjust(8, "é")), repr(s.center(4)), repr(s.ljust(-3)))
print(repr("ab".center(6, "€")), repr("😀".rjust(3, "😀")), repr(b"ab".ljust(4, b"-")), repr(bytearray(b"x").rjust(3)))
for bad in ("ab", "", 1):
    try:
        s.ljust(9, bad)
    except TypeError:
        print("TypeError", repr(bad))
try:
    b"x".center(4, "-")
except TypeError:
    print("TypeError bytes fill")
print("{:>8}|{:^9}|{:<7}|%6s|%-6s|".format("héllo", "ü", "日本", ) % ("€", "€"))
e = "é"
print(repr(f"{e:*^6}"), repr("{:.3}".format("héllo")), repr("%.2s" % "日本語"), repr("{:8.3}|".format("ẞtraße")))
