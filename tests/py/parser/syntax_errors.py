# Malformed source raises SyntaxError or IndentationError, never anything else.

cases = [
    "x = = 1",
    "def f(:\n  pass",
    "x = (1,\n",
    "x = [1, 2",
    "'abc",
    "'''abc",
    "x = 'a' b'b'",
    "x = $",
    "x = 09",
    "x = 1.2.3",
    "a <",
    "import a.",
    "f(**)",
    "  x = 1",
    "if x:\n    y\n  z\n",
    "x = 1\n    y = 2\n",
    "x = '\\x4'",
    "lambda: (yield",
    ")",
    "x = 1 +\n",
    "for in x: pass",
    "class",
    "@\ndef f(): pass",
]
for src in cases:
    try:
        exec(src)
        print("no error", repr(src))
    except IndentationError:
        print("IndentationError", repr(src))
    except SyntaxError:
        print("SyntaxError", repr(src))

# Every byte value in a few positions.
bad = 0
for b in range(256):
    for tmpl in ("x = %s", "'%s", "f'{%s}'", "0x%s", "  %s"):
        src = tmpl % chr(b)
        try:
            compile(src, "<s>", "exec")
        except SyntaxError:
            pass
        except ValueError:
            pass  # a NUL byte: CPython refuses the text itself
        except Exception as e:
            bad += 1
            print("unexpected", type(e).__name__, repr(src))
print("bad", bad)
