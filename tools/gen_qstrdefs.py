#!/usr/bin/env python3
"""Generate the interned-string tables from the names the sources use.

The static pool (ids 0..216) is fixed: compiled module files refer to it by
position. Every other VR_QSTR_<name> found in the sources goes into the main pool,
sorted by bytes. Texts that are not identifiers are declared with Q(text) lines
in any qstrdefs*.h file; their constant names use the spelled-out characters.

Usage: gen_qstrdefs.py OUT_HEADER SRC_DIR...
The header is rewritten only when its contents change.
"""
import os
import re
import sys

STATIC = [
    "", "", "__dir__", "\n", " ", "*", "/", "<module>", "_", "__call__", "__class__",
    "__delitem__", "__enter__", "__exit__", "__getattr__", "__getitem__", "__hash__",
    "__init__", "__int__", "__iter__", "__len__", "__main__", "__module__", "__name__",
    "__new__", "__next__", "__qualname__", "__repr__", "__setitem__", "__str__",
    "ArithmeticError", "AssertionError", "AttributeError", "BaseException", "EOFError",
    "Ellipsis", "Exception", "GeneratorExit", "ImportError", "IndentationError",
    "IndexError", "KeyError", "KeyboardInterrupt", "LookupError", "MemoryError",
    "NameError", "NoneType", "NotImplementedError", "OSError", "OverflowError",
    "RuntimeError", "StopIteration", "SyntaxError", "SystemExit", "TypeError",
    "ValueError", "ZeroDivisionError", "abs", "all", "any", "append", "args", "bool",
    "builtins", "bytearray", "bytecode", "bytes", "callable", "chr", "classmethod",
    "clear", "close", "const", "copy", "count", "dict", "dir", "divmod", "end",
    "endswith", "eval", "exec", "extend", "find", "format", "from_bytes", "get",
    "getattr", "globals", "hasattr", "hash", "id", "index", "insert", "int", "isalpha",
    "isdigit", "isinstance", "islower", "isspace", "issubclass", "isupper", "items",
    "iter", "join", "key", "keys", "len", "list", "little", "locals", "lower", "lstrip",
    "main", "map", "vireo", "next", "object", "open", "ord", "pop", "popitem", "pow",
    "print", "range", "read", "readinto", "readline", "remove", "replace", "repr",
    "reverse", "rfind", "rindex", "round", "rsplit", "rstrip", "self", "send", "sep",
    "set", "setattr", "setdefault", "sort", "sorted", "split", "start", "startswith",
    "staticmethod", "step", "stop", "str", "strip", "sum", "super", "throw", "to_bytes",
    "tuple", "type", "update", "upper", "utf-8", "value", "values", "write", "zip",
    "<dictcomp>", "<genexpr>", "<lambda>", "<listcomp>", "<setcomp>", "__abs__",
    "__add__", "__and__", "__bool__", "__complex__", "__contains__", "__delete__",
    "__divmod__", "__eq__", "__float__", "__floordiv__", "__ge__", "__get__", "__gt__",
    "__iadd__", "__invert__", "__isub__", "__le__", "__lshift__", "__lt__", "__matmul__",
    "__mod__", "__mul__", "__ne__", "__neg__", "__or__", "__pos__", "__pow__", "__radd__",
    "__rand__", "__rfloordiv__", "__rlshift__", "__rmatmul__", "__rmod__", "__rmul__",
    "__ror__", "__rpow__", "__rrshift__", "__rshift__", "__rsub__", "__rtruediv__",
    "__rxor__", "__set__", "__sub__", "__truediv__", "__xor__",
]
assert len(STATIC) == 217, len(STATIC)

SPELL = {
    " ": "space", "*": "star", "/": "slash", "\n": "0x0a", "<": "lt", ">": "gt",
    "-": "hyphen", "%": "percent", "#": "hash", "{": "brace_open", "}": "brace_close",
    ":": "colon", ".": "dot", "=": "equals", "|": "pipe", "!": "bang", ",": "comma",
    "(": "paren_open", ")": "paren_close", "[": "bracket_open", "]": "bracket_close",
    "+": "plus", "?": "question", "'": "squot", '"': "dquot", "&": "amp", "@": "at",
    "$": "dollar", "^": "caret", "~": "tilde", ";": "semicolon", "\\": "backslash",
}


def mangle(text):
    out = []
    for ch in text:
        if ch.isascii() and (ch.isalnum() or ch == "_"):
            out.append(ch)
        elif ch in SPELL:
            out.append("_" + SPELL[ch] + "_")
        else:
            for b in ch.encode("utf-8"):
                out.append("_0x%02x_" % b)
    return "VR_QSTR_" + "".join(out)


def qhash(data):
    h = 5381
    for b in data:
        h = ((h * 33) ^ b) & 0xFFFFFFFF
    h &= 0xFF
    return h if h else 1


def c_escape(data):
    out = []
    for b in data:
        c = chr(b)
        if c == '"' or c == "\\":
            out.append("\\" + c)
        elif 32 <= b < 127 and c != "?":
            out.append(c)
        else:
            out.append("\\%03o" % b)
    return '"' + "".join(out) + '"'


NAME_RE = re.compile(r"\bVR_QSTR_(\w+)")
Q_RE = re.compile(r"^\s*Q\((.*)\)\s*$")
# Function-like macros that paste a parameter onto VR_QSTR_ (tables of
# exception classes and the like): their invocations name qstrs too.
DEFINE_RE = re.compile(r"^[ \t]*#[ \t]*define[ \t]+(\w+)\(([^)]*)\)((?:[^\n]*\\\n)*[^\n]*)", re.M)


def pasting_macros(src):
    found = {}
    for m in DEFINE_RE.finditer(src):
        params = [x.strip() for x in m.group(2).split(",")]
        body = m.group(3)
        for i, prm in enumerate(params):
            if prm and re.search(r"\bVR_QSTR_\s*##\s*%s\b" % re.escape(prm), body):
                found.setdefault(m.group(1), set()).add(i)
    return found


def macro_arguments(src, name):
    for m in re.finditer(r"\b%s\s*\(" % re.escape(name), src):
        line_start = src.rfind("\n", 0, m.start()) + 1
        if re.match(r"\s*#\s*define\b", src[line_start:m.start()]):
            continue
        depth, i, start, args = 1, m.end(), m.end(), []
        while i < len(src) and depth:
            c = src[i]
            if c in "([{":
                depth += 1
            elif c in ")]}":
                depth -= 1
            elif c == "," and depth == 1:
                args.append(src[start:i].strip())
                start = i + 1
            i += 1
        args.append(src[start:i - 1].strip())
        yield args


def main():
    out_path = sys.argv[1]
    src_dirs = sys.argv[2:]
    used = set()
    extra_texts = set()
    sources = []
    for d in src_dirs:
        for root, dirs, files in os.walk(d):
            dirs[:] = [x for x in dirs if x not in ("genhdr", "build", ".git")]
            for f in files:
                if not f.endswith((".c", ".cpp", ".h", ".hpp", ".inc")):
                    continue
                p = os.path.join(root, f)
                with open(p, encoding="utf-8", errors="replace") as fh:
                    src = fh.read()
                sources.append(src)
                for m in NAME_RE.finditer(src):
                    used.add("VR_QSTR_" + m.group(1))
                if os.path.basename(f).startswith("qstrdefs"):
                    for line in src.splitlines():
                        m = Q_RE.match(line)
                        if m:
                            extra_texts.add(m.group(1))
    macros = {}
    for src in sources:
        for name, idx in pasting_macros(src).items():
            macros.setdefault(name, set()).update(idx)
    for src in sources:
        for name, idx in macros.items():
            if name not in src:
                continue
            for args in macro_arguments(src, name):
                for i in idx:
                    if i < len(args) and re.fullmatch(r"\w+", args[i]):
                        used.add("VR_QSTR_" + args[i])
    by_name = {}
    for t in STATIC[1:]:
        by_name.setdefault(mangle(t), t)
    for t in extra_texts:
        by_name.setdefault(mangle(t), t)
    static_names = set(mangle(t) for t in STATIC[1:])
    main_texts = set(extra_texts)
    for n in used:
        if n in static_names or n == "VR_QSTRnumber_of" or n.startswith("VR_QSTRnumber"):
            continue
        main_texts.add(by_name.get(n, n[len("VR_QSTR_"):]))
    main_texts -= set(STATIC)
    main_sorted = sorted(main_texts, key=lambda t: t.encode("utf-8"))

    lines = ["// Generated by tools/gen_qstrdefs.py; do not edit.", "// clang-format off"]
    for i, t in enumerate(STATIC):
        data = t.encode("utf-8")
        name = "VR_QSTRnull" if i == 0 else mangle(t)
        lines.append("QDEF0(%s, %d, %d, %s)" % (name, qhash(data), len(data), c_escape(data)))
    for t in main_sorted:
        data = t.encode("utf-8")
        if len(data) > 255:
            sys.exit("qstr too long: %r" % t)
        lines.append("QDEF1(%s, %d, %d, %s)" % (mangle(t), qhash(data), len(data), c_escape(data)))
    content = "\n".join(lines) + "\n"
    os.makedirs(os.path.dirname(out_path), exist_ok=True)
    try:
        with open(out_path) as fh:
            if fh.read() == content:
                return
    except FileNotFoundError:
        pass
    tmp = out_path + ".tmp"
    with open(tmp, "w") as fh:
        fh.write(content)
    os.replace(tmp, out_path)


if __name__ == "__main__":
    main()
