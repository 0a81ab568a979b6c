# Source text nested far deeper than any real program: the parser and the
# compiler recurse over it, so each case must compile and run correctly or
# end in a SyntaxError, RuntimeError or MemoryError, never overflow the stack.
LIMITS = (SyntaxError, RuntimeError, MemoryError)


def attempt(name, src, expected):
    try:
        got = eval(src)
    except LIMITS:
        print(name, "good")
        return
    print(name, "good" if expected is None or got == expected else "WRONG")


for n in (100, 1000, 8000):
    attempt("parens %d" % n, "(" * n + "1" + ")" * n, 1)
    attempt("list %d" % n, "[" * n + "]" * n, None)
    attempt("unary %d" % n, "-" * n + "1", 1 if n % 2 == 0 else -1)
    attempt("not %d" % n, "not " * n + "0", n % 2 == 1)
    attempt("power %d" % n, "**".join(["1"] * n), 1)
    attempt("call %d" % n, "abs(" * n + "-1" + ")" * n, 1)
    attempt("lambda %d" % n, "lambda: " * n + "7", None)
    attempt("method chain %d" % n, "'a'" + ".upper()" * n, "A")
    attempt("dict %d" % n, "{1:" * n + "1" + "}" * n, None)

# Long flat expressions are not nested: they must work.
attempt("sum 20000", "+".join(["1"] * 20000), 20000)
attempt("and 5000", " and ".join(["1"] * 5000), 1)
attempt("tuple 5000", "(" + ",".join(["2"] * 5000) + ")", (2,) * 5000)
attempt("compare 2000", "<".join(str(i) for i in range(2000)), True)


def block(n):
    lines = []
    for i in range(n):
        lines.append(" " * i + "if 1:")
    lines.append(" " * n + "r = 5")
    return "\n".join(lines) + "\n"


for n in (50, 1000, 5000):
    g = {}
    try:
        exec(block(n), g)
        print("if %d" % n, "good" if g.get("r") == 5 else "WRONG")
    except LIMITS:
        print("if %d" % n, "good")

for n in (50, 300):
    src = "".join(" " * i + "def f%d():\n" % i for i in range(n)) + " " * n + "pass\n"
    try:
        exec(src, {})
        print("def %d good" % n)
    except LIMITS:
        print("def %d good" % n)

for n in (50, 2000):
    src = "x = " + "[" * n + "0" + "]" * n + "\ny = " + "{" * n + "1" + "}" * n
    try:
        exec(src, {})
        print("assign %d good" % n)
    except LIMITS:
        print("assign %d good" % n)
    except TypeError:
        # The innermost sets hold sets, which are unhashable.
        print("assign %d good" % n)

print(eval("1 + 2 * 3"))
