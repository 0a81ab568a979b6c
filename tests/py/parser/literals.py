# String, bytes and number literals as the lexer reads them.

# adjacent literals join into one, also across lines inside brackets
print("a" 'b' """c""" '''d''')
print(("x"
       "y"), len("ab" "cd"))

# escapes
print(repr("\\ \' \" \a\b\f\n\r\t\v"))
print(repr("\x41\101\0z"), repr("\u00e9\U0001F600"), len("\U0001F600"))
print(repr("\q"), repr("a\
b"))
print(b"\u1234", len(b"\u1234"), b"\xff\x00\101")
print(repr(r"\n\'"), repr(r"\""), len(r"\""))
print(repr(b"a" b"b"), repr(rb"\x00"), repr(br"\n"))
print(repr(u"plain"))
print(repr('''line one
line two'''))

# numbers
print(0x1e5, 0X1E5, 0o17, 0O17, 0b101, 0B101)
print(1_000, 0x_ff, 1_0.5, 1e3, 1E3, 2e-1, .5, 5.)
print(1j, 2J, 1.5j)
print(1234567890123456789012345678901234567890)
print(0, 00, 0_0)

# f-strings become calls of str.format
x, y, w = 42, "hi", 6
print(f"a{x}b{y!r:>6}c")
print(f"{x=}", f"{x + 1 = }")
print(f"{{}}", f"{{{x}}}")
print(f"{x:{w}}|", f"{y:>{w}}|")
d = {"k": [1, 2, 3]}
print(f"{d['k'][1:3]}", f"{ {1: 2}[1] }", f"{x!=y}")
print(f"{x}" f"{y}", "[" f"{x}" "]")
# literal braces of plain parts joined with an f-string stay literal
print("{" f"{x}", f"{x}" "}", "{}" f"{y}" r"{\n}")
print(rf"\{x}", fr"{y}\n")
# escaped braces are literal braces, also inside an f-string
print(f"\x7b{x}\x7d")
print(f"""{x
}""")
# raw literals, quotes inside literals, expressions and specs in fields
print(repr(r'\\'), repr(r'a\
b'), repr(r'\''), repr(r"\\\""), repr(rb'\\x'), repr(f'\{1}'))
print(repr("""a""b"""), repr('''''' '''x'''), repr("\
"))
print(f"{'a' 'b'}", f"{1:{'>'}{3}}", f'{"x"!r}', f"{3!s:>3}")
print(f"{ 1 + 2 }", f"{[1, 2][0]}")
