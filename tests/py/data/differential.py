#!/usr/bin/env python3
"""Differential checks of the data modules against independent implementations.

Each section builds a Kestrel program from a table of cases, runs it with
`kestrel run`, and checks every line it prints against what an independent
implementation gives for the same case: CPython's json, struct, zlib and
hashlib, Debian's msgpack package, the openssl command for AES, libm's
single-precision functions (through ctypes) for math, and a model of the
random generator written here.

Kestrel's floats are single precision boxed in a word that keeps 30 bits, so
float results are compared as the boxed bits (see boxed()).

Usage: differential.py --kestrel PATH [SECTION...]
"""
import argparse
import ctypes
import hashlib
import json
import math
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

try:
    import msgpack
except ImportError:  # scripts/setup.sh installs python3-msgpack
    msgpack = None

FAILURES = []


def fail(section, case, got, want):
    FAILURES.append(f"[{section}] {case}\n    got:  {got}\n    want: {want}")


def run_kestrel(kestrel, source):
    with tempfile.NamedTemporaryFile("w", suffix=".py", delete=False) as f:
        f.write(source)
        path = f.name
    try:
        r = subprocess.run([kestrel, "run", path], capture_output=True, timeout=600)
    finally:
        os.unlink(path)
    out = r.stdout.decode("utf-8", "replace")
    if r.returncode != 0:
        raise RuntimeError(f"kestrel exited {r.returncode}: {r.stderr.decode()[-1500:]}")
    return out.splitlines()


def run_batched(kestrel, prelude, stmts, max_bytes=24000):
    """Runs statements that print one line each, in programs small enough for
    the board's heap to compile; returns all the lines."""
    lines = []
    batch = []
    size = 0
    for st in stmts + [None]:
        if st is None or (batch and size + len(st) > max_bytes):
            if batch:
                lines += run_kestrel(kestrel, "\n".join(prelude + batch) + "\n")
            batch, size = [], 0
        if st is not None:
            batch.append(st)
            size += len(st)
    return lines


def check_lines(section, cases, got_lines, want_fn):
    if len(got_lines) != len(cases):
        fail(section, "line count", len(got_lines), len(cases))
        return
    for case, got in zip(cases, got_lines):
        want = want_fn(case)
        if got != want:
            fail(section, case if len(repr(case)) < 300 else repr(case)[:300], got, want)


# ---- single-precision words ----

def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def boxed_bits(x):
    """The float32 bits Kestrel keeps for x: the low two mantissa bits are
    dropped and refilled from the two above them; NaNs become one NaN."""
    b = struct.unpack("<I", struct.pack("<f", x))[0]
    if (b & 0x7F800000) == 0x7F800000 and (b & 0x7FFFFF):
        return 0x7FC00000
    return (b & ~3) | ((b >> 2) & 3)


def boxed(x):
    return struct.unpack("<f", struct.pack("<I", boxed_bits(x)))[0]


# ---- json ----

JSON_VALUES = [
    "null", "true", "false", "0", "-7", "12345678901234567890", "-98765432109876543210",
    "0.5", "-1.25", "100.0", "[]", "{}", '""', '"plain"',
    '"quote \\" backslash \\\\ slash / nl \\n cr \\r tab \\t"',
    '"ctl \\u0001 \\u001f del \\u007f"',
    '"latin \\u00e9 greek \\u03a9 cjk \\u4e2d emoji \\ud83d\\ude00 \\uD834\\uDD1E"',
    '"raw utf-8 \u00e9\u4e2d\U0001F600"',
    '[1, [2, [3, [4, [5, []]]]]]',
    '{"a": {"b": {"c": [1, 2, {"d": null}]}}}',
    '[{"k": [true, false, null]}, [], {}, [[]], [{}]]',
    '{"nested": [1.5, -0.25, 3.0], "s": "x"}',
    '  [ 1 , 2 ,\t3 ]\n', '\r\n{ "ws" :\n 1 }  ',
    '[' + ', '.join(str(i) for i in range(300)) + ']',
    '[' * 200 + ']' * 200,
]

JSON_DUMPS = [
    "None", "True", "[1, 'a', None, False]", "(1, 'a')", "[[], [[]], [1, [2, (3,)]]]",
    "{'k': [1, 2]}", "{1: None}", "{None: 2}", "{'e': '\\u00e9\\u4e2d'}",
    "'q\"b\\\\n\\nr\\rt\\t\\x01\\x1f'", "[0.5, -2.0, 100.0, 1.25]", "2**70", "-2**65",
    "{'a': {'b': {'c': [True]}}}", "[list(range(20))]",
]

JSON_SEPARATORS = [(",", ":"), (" , ", " : "), (";", "="), ("", "")]

JSON_BAD = [
    "", "   ", "[1, 2", "{", "[1] x", "tru", "nul", "fals", "[nan]", '"abc', '"\\u12"', '"\\u12g4"',
    "]", "}", "{1}", '{"a": 1, "b"}', "-", "1-2", "1.2.3", "--1", "+1", "@", "[1, @]",
    '"\\ud800"', '"\\udc00"', '"\\ud800\\u0041"', '{"a" [1]}x', "0x10",
]


def section_json(kestrel):
    prog = ["import json"]
    for text in JSON_VALUES:
        prog.append(f"print(json.dumps(json.loads({text!r})))")
    for expr in JSON_DUMPS:
        prog.append(f"print(json.dumps({expr}))")
    for expr in JSON_DUMPS:
        for seps in JSON_SEPARATORS:
            prog.append(f"print(json.dumps({expr}, separators={seps!r}))")
    prog.append("def bad(t):\n"
                "    try:\n"
                "        json.loads(t)\n"
                "        return 'ok'\n"
                "    except ValueError:\n"
                "        return 'ValueError'\n")
    for text in JSON_BAD:
        prog.append(f"print(bad({text!r}))")
    lines = run_kestrel(kestrel, "\n".join(prog) + "\n")
    n1, n2 = len(JSON_VALUES), len(JSON_DUMPS)
    # Values read back: the re-dumped text must parse to the same value.
    for text, got in zip(JSON_VALUES, lines[:n1]):
        try:
            same = json.loads(got) == json.loads(text)
        except ValueError:
            same = False
        if not same:
            fail("json", f"loads {text[:80]!r}", got, json.dumps(json.loads(text)))
    # Output text: CPython's with ensure_ascii off (Kestrel passes non-ASCII
    # through); every case has at most one dict key, so order cannot differ.
    for expr, got in zip(JSON_DUMPS, lines[n1:n1 + n2]):
        want = json.dumps(eval(expr), ensure_ascii=False)
        if got != want:
            fail("json", f"dumps {expr}", got, want)
    k = n1 + n2
    for expr in JSON_DUMPS:
        for seps in JSON_SEPARATORS:
            want = json.dumps(eval(expr), ensure_ascii=False, separators=seps)
            if lines[k] != want:
                fail("json", f"dumps {expr} separators={seps!r}", lines[k], want)
            k += 1
    for text, got in zip(JSON_BAD, lines[k:]):
        if got != "ValueError":
            fail("json", f"bad input {text!r}", got, "ValueError")


# ---- msgpack ----

# Values (as expressions) across every type and size class.
MSGPACK_VALUES = [
    "0", "1", "127", "128", "255", "256", "32767", "32768", "65535", "65536", "2**30-1",
    "-1", "-31", "-32", "-33", "-128", "-129", "-32768", "-32769", "-2**30",
    "None", "True", "False", "0.5", "-1.25", "1e10", "float('inf')",
    "''", "'a'", "'x'*31", "'x'*32", "'y'*255", "'y'*256", "'z'*65535", "'z'*65536", "'\\u00e9\\u4e2d'*20",
    "b''", "b'a'", "b'x'*255", "b'x'*256", "b'y'*65535", "b'y'*65536", "bytearray(b'ab')",
    "[]", "[1]", "list(range(15))", "list(range(16))", "[None]*65535", "[None]*65536",
    "[[1, [2, [3]]], {'k': [True]}]", "(1, 2, 3)",
    "{}", "{'a': 1}", "{1: 'b'}", "{i: i for i in range(15)}", "{i: None for i in range(16)}",
    "{i: None for i in range(300)}",
    "ExtType(1, b'')", "ExtType(2, b'a')", "ExtType(3, b'ab')", "ExtType(4, b'abc')", "ExtType(5, b'abcd')",
    "ExtType(6, b'x'*8)", "ExtType(7, b'x'*16)", "ExtType(8, b'x'*17)", "ExtType(127, b'x'*255)",
    "ExtType(9, b'x'*256)", "ExtType(10, b'x'*65536)",
]

# Non-minimal but valid encodings of the wider headers (a 65536-entry map does
# not fit the board's heap): decoded by both sides.
MSGPACK_STREAMS = [
    "dc0000", "dd00000003010203", "de0000", "df00000001a16101", "d900", "da0003616263",
    "db00000003616263", "c400", "c50003010203", "c600000003010203", "c700fe", "c8000201ff00",
    "c90000000102ab", "cc80", "cdffff", "ceffffffff", "cfffffffffffffffff", "d080", "d18000",
    "d280000000", "d38000000000000000", "cb3ff8000000000000", "ca3fc00000", "d4fe00",
    "92c0c2", "9190", "81a16180",
]

# Truncated or malformed streams: (hex, expected exception name).
MSGPACK_BAD = [
    ("", "EOFError"), ("c1", "ValueError"), ("a3", "ValueError"), ("a36162", "ValueError"),
    ("dc00", "ValueError"), ("dc0002", "ValueError"), ("dd00000005c0", "ValueError"),
    ("dbffffffff", "ValueError"), ("c6ffffffff61", "ValueError"), ("ddffffffff", "ValueError"),
    ("dfffffffff", "ValueError"), ("c9ffffffff01", "ValueError"), ("cd00", "ValueError"),
    ("cf0000", "ValueError"), ("93", "ValueError"), ("81a161", "ValueError"), ("d4", "ValueError"),
    # Nesting deeper than the C stack or the heap allows: a clean exception.
    ("91" * 20000, "RuntimeError|MemoryError"),
]


def msgpack_oracle_value(expr):
    return eval(expr, {"ExtType": msgpack.ExtType})


class ExtVal(tuple):
    """An extension value of any code (msgpack's ExtType refuses negative ones)."""

    def __new__(cls, code, data):
        return tuple.__new__(cls, (code, data))

    code = property(lambda self: self[0])
    data = property(lambda self: self[1])


def msgpack_canon(v):
    """Kestrel unpacks arrays as lists and ExtType data as bytes."""
    if isinstance(v, msgpack.ExtType):
        return ExtVal(v.code, bytes(v.data))
    if isinstance(v, (list, tuple)) and not isinstance(v, ExtVal):
        return [msgpack_canon(x) for x in v]
    if isinstance(v, dict):
        return {msgpack_canon(k): msgpack_canon(x) for k, x in v.items()}
    if isinstance(v, float):
        return boxed(v)
    if isinstance(v, bytearray):
        return bytes(v)
    if isinstance(v, ExtVal) and v.code == 99:
        return int(v.data)
    return v


def section_msgpack(kestrel):
    if msgpack is None:
        print("differential: python3-msgpack missing, msgpack section skipped", file=sys.stderr)
        return
    prelude = ["import io, msgpack", "from msgpack import ExtType",
            "def packed(v):\n    b = io.BytesIO()\n    msgpack.pack(v, b)\n    return b.getvalue()\n",
            # Long results go out in pieces: one 128 KB hex text would not fit the heap.
            "def show(b):\n    for i in range(0, len(b), 2048):\n        print(b[i:i + 2048].hex(), end='')\n    print()\n",
            # Integers beyond the small-int range unpack but do not pack: they
            # travel back as ExtType(99, decimal text).
            "def big(o):\n    return ExtType(99, str(o).encode())\n",
            "def rt(h):\n    b = io.BytesIO()\n    msgpack.pack(msgpack.unpack(io.BytesIO(bytes.fromhex(h))), b, default=big)\n"
            "    return b.getvalue()\n",
            "def bad(h):\n"
            "    try:\n"
            "        msgpack.unpack(io.BytesIO(bytes.fromhex(h)))\n"
            "        return 'ok'\n"
            "    except Exception as e:\n"
            "        return type(e).__name__\n"]
    prog = []
    for expr in MSGPACK_VALUES:
        prog.append(f"show(packed({expr}))")
    oracle_streams = []
    for expr in MSGPACK_VALUES:
        h = msgpack.packb(msgpack_oracle_value(expr), use_bin_type=True, use_single_float=True).hex()
        # The largest ones would not fit the board's heap three times over
        # (source text, bytes, result); their decoding is covered by MSGPACK_STREAMS.
        if len(h) < 20000:
            oracle_streams.append(h)
    for h in oracle_streams + MSGPACK_STREAMS:
        prog.append(f"show(rt({h!r}))")
    for h, _ in MSGPACK_BAD:
        prog.append(f"print(bad({h!r}))")
    lines = run_batched(kestrel, prelude, prog)
    n = len(MSGPACK_VALUES)

    def unpack_oracle(h):
        return msgpack.unpackb(bytes.fromhex(h), raw=False, strict_map_key=False, use_list=True,
                               ext_hook=lambda c, d: ExtVal(c, bytes(d)))

    # Kestrel's bytes must decode, with the oracle, to the value packed; where
    # both sides choose the same encoding the bytes must match exactly.
    for expr, got in zip(MSGPACK_VALUES, lines[:n]):
        want_value = msgpack_canon(msgpack_oracle_value(expr))
        try:
            value = msgpack_canon(unpack_oracle(got))
        except Exception as e:
            fail("msgpack", f"pack {expr}: oracle cannot decode", f"{got[:80]} ({e})", "")
            continue
        if value != want_value:
            fail("msgpack", f"pack {expr}", repr(value)[:200], repr(want_value)[:200])
        want_bytes = msgpack.packb(msgpack_oracle_value(expr), use_bin_type=True, use_single_float=True).hex()
        if same_encoding_expected(msgpack_oracle_value(expr)) and got != want_bytes:
            fail("msgpack", f"pack bytes {expr}", got[:120], want_bytes[:120])
    # Streams decoded by Kestrel and packed again must hold the oracle's value.
    for h, got in zip(oracle_streams + MSGPACK_STREAMS, lines[n:n + len(oracle_streams) + len(MSGPACK_STREAMS)]):
        want_value = msgpack_canon(unpack_oracle(h))
        try:
            value = msgpack_canon(unpack_oracle(got))
        except Exception as e:
            fail("msgpack", f"unpack {h[:60]}: oracle cannot decode the result packed again", f"{got[:80]} ({e})", "")
            continue
        if value != want_value:
            fail("msgpack", f"unpack {h[:60]}", repr(value)[:200], repr(want_value)[:200])
    k = n + len(oracle_streams) + len(MSGPACK_STREAMS)
    for (h, exc), got in zip(MSGPACK_BAD, lines[k:]):
        if got not in exc.split("|"):
            fail("msgpack", f"bad stream {h[:40]}", got, exc)


def same_encoding_expected(v):
    """Kestrel writes integers in signed forms only and -32 as int8; msgpack
    uses unsigned forms for positive values above 127 and the fixint -32."""
    if isinstance(v, bool) or v is None:
        return True
    if isinstance(v, int):
        return -31 <= v <= 127 or v < -32
    if isinstance(v, float):
        return boxed_bits(v) == struct.unpack("<I", struct.pack("<f", v))[0]
    if isinstance(v, (list, tuple)):
        return all(same_encoding_expected(x) for x in v)
    if isinstance(v, dict):
        return len(v) <= 1 and all(same_encoding_expected(a) and same_encoding_expected(b) for a, b in v.items())
    return True


# ---- struct ----

STRUCT_CASES = [
    ("<b", "(-128,)"), ("<B", "(255,)"), (">h", "(-2,)"), ("<H", "(65535,)"), ("!i", "(-2**31,)"),
    ("<I", "(2**32-1,)"), (">l", "(123456,)"), ("<L", "(2**31,)"), ("<q", "(-2**63,)"),
    (">q", "(2**63-1,)"), ("<Q", "(2**64-1,)"), (">Q", "(2**63,)"), ("<q", "(-1,)"), ("<Q", "(0,)"),
    ("<f", "(1.5,)"), (">f", "(-0.25,)"), ("<d", "(0.5,)"), (">d", "(-1024.0,)"), ("<f", "(float('inf'),)"),
    ("<e", "(1.0,)"), (">e", "(-2.5,)"), ("<e", "(65504.0,)"), ("<e", "(-3.0e4,)"), ("<e", "(6.103515625e-05,)"),
    ("<e", "(5.960464477539063e-08,)"), ("<e", "(4.5e-08,)"), ("<e", "(1e-09,)"), ("<e", "(1.0009765625,)"),
    ("<e", "(-0.0,)"), ("<e", "(float('-inf'),)"), ("<e", "(0.000244140625,)"),
    ("<bi", "(1, 2)"), ("bi", "(1, 2)"), ("@bi", "(1, 2)"), ("=bi", "(1, 2)"), ("bhbqbd", "(1, 2, 3, 4, 5, 0.5)"),
    ("<3s", "(b'abcdef',)"), ("<5s", "(b'ab',)"), ("<0s", "(b'zz',)"), ("2x", "()"), ("b2xb", "(1, 2)"),
    ("<3h2I", "(1, -2, 3, 4, 5)"), (">2s3B", "(b'hi', 1, 2, 3)"), ("<10s", "(bytearray(b'xyz'),)"),
    ("<0i", "()"), ("<iih", "(True, False, -1)"), ("<qQ", "(2**40, 2**50)"), (">d", "(2.0**100,)"),
    (">H", "(2**16,)"), ("<B", "(256,)"), ("<H", "(-1,)"), ("<q", "(2**63,)"), ("<b", "(-129,)"),
    ("<I", "(-1,)"), ("<i", "(2**31,)"), ("<Q", "(-1,)"), ("<Q", "(2**64,)"),
]


def section_struct(kestrel):
    prog = ["import struct",
            "def case(f, v):\n"
            "    try:\n"
            "        b = struct.pack(f, *v)\n"
            "    except Exception as e:\n"
            "        return type(e).__name__\n"
            "    u = [struct.pack('<f', x).hex() if type(x) is float else repr(x) for x in struct.unpack(f, b)]\n"
            "    return '%d %s %s' % (struct.calcsize(f), b.hex(), ' '.join(u))\n"]
    for fmt, vals in STRUCT_CASES:
        prog.append(f"print(case({fmt!r}, {vals or '(1,)'}))")
    lines = run_kestrel(kestrel, "\n".join(prog) + "\n")

    def want(case):
        fmt, vals = case
        v = eval(vals) if vals else (1,)
        try:
            b = struct.pack(fmt, *v)
        except struct.error as e:
            return "OverflowError" if "range" in str(e) or "format requires" in str(e) else "ValueError"
        except OverflowError:
            return "OverflowError"
        # Floats come back through Kestrel's single-precision word.
        u = [struct.pack("<f", boxed(x)).hex() if isinstance(x, float) else repr(x) for x in struct.unpack(fmt, b)]
        return f"{struct.calcsize(fmt)} {b.hex()} {' '.join(u)}"

    check_lines("struct", STRUCT_CASES, lines, want)


# ---- zlib ----

def zlib_inputs():
    rnd = random.Random(1234)
    text = b"".join(b"line %d of a text that repeats itself somewhat\n" % (i % 37) for i in range(120))
    return [b"", b"a", b"hello world", text, bytes(rnd.getrandbits(8) for _ in range(3000)),
            bytes(4000), bytes(range(256)) * 10]


def zlib_streams():
    cases = []
    for i, data in enumerate(zlib_inputs()):
        for level in (0, 1, 6, 9):
            for wbits, dwbits in ((15, 0), (15, 15), (9, 9), (12, 0), (-15, -15), (-9, -9), (31, 31), (25, 31)):
                c = zlib.compressobj(level, zlib.DEFLATED, wbits)
                cases.append((c.compress(data) + c.flush(), dwbits, data))
    return cases


def section_zlib(kestrel):
    cases = zlib_streams()
    good = zlib.compress(zlib_inputs()[3], 6)
    gz = zlib.compressobj(6, zlib.DEFLATED, 31)
    gz = gz.compress(b"gzip data " * 50) + gz.flush()
    bad = [
        (good[:-1], 0), (good[:-4], 0), (good[: len(good) // 2], 0), (good[:2], 0), (good[:1], 0),
        (good[:-1] + bytes([good[-1] ^ 1]), 0),  # Adler-32 mismatch
        (gz[:-8] + bytes([gz[-8] ^ 0x80]) + gz[-7:], 31),  # CRC-32 mismatch
        (gz[:-1] + bytes([gz[-1] ^ 1]), 31),  # length mismatch
        (b"\x78\x9d" + good[2:], 0), (b"\x00\x00" + good[2:], 0), (good, -15), (good, 31), (gz, 15),
        (b"\xff" * 40, -15), (b"", 0), (b"", -15), (good, 8), (good, 99), (good, -99),
        (zlib.compress(b"x" * 100, 6, wbits=15), 9),  # window larger than allowed
    ]
    prelude = ["import zlib, hashlib",
            "def case(h, w):\n"
            "    try:\n"
            "        r = zlib.decompress(bytes.fromhex(h), w)\n"
            "    except ValueError as e:\n"
            "        return 'ValueError %r' % (e.args,)\n"
            "    return '%s %d %s' % (type(r).__name__, len(r), hashlib.new('sha256', r).digest().hex())\n"]
    prog = []
    for data, w, _ in cases:
        prog.append(f"print(case({data.hex()!r}, {w}))")
    for data, w in bad:
        prog.append(f"print(case({data.hex()!r}, {w}))")
    lines = run_batched(kestrel, prelude, prog)
    for (data, w, orig), got in zip(cases, lines[: len(cases)]):
        want = f"bytearray {len(orig)} {hashlib.sha256(orig).hexdigest()}"
        if got != want:
            fail("zlib", f"stream of {len(orig)} bytes, {len(data)} compressed, wbits {w}", got, want)
    for (data, w), got in zip(bad, lines[len(cases):]):
        try:
            zlib.decompress(data, w)
            ok = True
        except zlib.error:
            ok = False
        if ok or not got.startswith("ValueError ("):
            fail("zlib", f"bad stream {data[:16].hex()}... wbits {w}", got, "ValueError (status,)")
    if len(lines) != len(cases) + len(bad):
        fail("zlib", "line count", len(lines), len(cases) + len(bad))


# ---- hashlib ----

HASH_CASES = ["b''", "b'abc'", "b'abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq'",
              "bytes(range(256))", "b'a'*55", "b'a'*56", "b'a'*63", "b'a'*64", "b'a'*65", "bytearray(b'xyz')*1000"]


def section_hashlib(kestrel):
    prog = ["import hashlib"]
    for name in ("sha1", "sha256"):
        for expr in HASH_CASES:
            prog.append(f"print(hashlib.new({name!r}, {expr}).digest().hex())")
        # A million 'a's fed in pieces, digests taken part way (copy on digest).
        prog.append(f"h = hashlib.new({name!r})\n"
                    "chunk = b'a' * 1000\n"
                    "for i in range(1000):\n"
                    "    h.update(chunk)\n"
                    "    if i == 499:\n"
                    "        print(h.digest().hex())\n"
                    "print(h.digest().hex())\nprint(h.digest().hex())")
    lines = run_kestrel(kestrel, "\n".join(prog) + "\n")
    want = []
    for name in ("sha1", "sha256"):
        for expr in HASH_CASES:
            want.append(hashlib.new(name, eval(expr)).hexdigest())
        want.append(hashlib.new(name, b"a" * 500000).hexdigest())
        want += [hashlib.new(name, b"a" * 1000000).hexdigest()] * 2
    check_lines("hashlib", want, lines, lambda w: w)


# ---- aesio ----

def openssl(cipher, key, iv, data, decrypt=False):
    cmd = ["openssl", "enc", "-" + cipher, "-K", key.hex(), "-nopad", "-nosalt"]
    if iv is not None:
        cmd += ["-iv", iv.hex()]
    if decrypt:
        cmd.append("-d")
    return subprocess.run(cmd, input=data, capture_output=True, check=True).stdout


def section_aesio(kestrel):
    rnd = random.Random(99)
    rb = lambda n: bytes(rnd.getrandbits(8) for _ in range(n))
    prog = ["import aesio",
            "def run(key, mode, iv, chunks, enc):\n"
            "    a = aesio.AES(bytes.fromhex(key), mode, bytes.fromhex(iv) if iv else None)\n"
            "    out = []\n"
            "    for c in chunks:\n"
            "        src = bytes.fromhex(c)\n"
            "        dst = bytearray(len(src))\n"
            "        (a.encrypt_into if enc else a.decrypt_into)(src, dst)\n"
            "        out.append(dst.hex())\n"
            "    return ''.join(out)\n"]
    cases = []
    # NIST SP 800-38A, F.1.1, F.2.1 and F.5.1 (AES-128), first blocks.
    nist_key = bytes.fromhex("2b7e151628aed2a6abf7158809cf4f3c")
    nist_pt = bytes.fromhex("6bc1bee22e409f96e93d7e117393172a")
    nist = [(1, None, "3ad77bb40d7a3660a89ecaf32466ef97"),
            (2, bytes.fromhex("000102030405060708090a0b0c0d0e0f"), "7649abac8119b246cee98e9b12e9197d"),
            (6, bytes.fromhex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff"), "874d6191b620e3261bef6864990db6ce")]
    for mode, iv, ct in nist:
        cases.append((nist_key, mode, iv, [nist_pt], True, bytes.fromhex(ct)))
        cases.append((nist_key, mode, iv, [bytes.fromhex(ct)], False, nist_pt))
    names = {1: "ecb", 2: "cbc", 6: "ctr"}
    have_openssl = shutil.which("openssl") is not None
    if not have_openssl:
        print("differential: openssl missing, AES checked on the NIST vectors only", file=sys.stderr)
    for klen in (16, 24, 32) if have_openssl else ():
        for mode in (1, 2, 6):
            key = rb(klen)
            iv = rb(16) if mode != 1 else None
            if mode == 1:
                splits = [[16]]
            elif mode == 2:
                splits = [[16, 16], [32], [48, 16, 0]]
            else:
                splits = [[5, 16, 11], [1, 1, 30], [64], [17, 15]]
            for split in splits:
                chunks = [rb(n) for n in split]
                data = b"".join(chunks)
                cipher = f"aes-{klen * 8}-{names[mode]}"
                if mode == 6:
                    # A call ending mid-block drops the rest of that keystream
                    # block: each chunk is its own CTR run from the counter
                    # after the previous chunk's blocks.
                    want = b""
                    ctr = int.from_bytes(iv, "big")
                    for c in chunks:
                        want += openssl(cipher, key, ctr.to_bytes(16, "big"), c)
                        ctr = (ctr + (len(c) + 15) // 16) % (1 << 128)
                else:
                    want = openssl(cipher, key, iv, data)
                cases.append((key, mode, iv, chunks, True, want))
                if mode != 6:
                    cases.append((key, mode, iv, [want], False, data))
    # The counter wraps as a 128-bit number.
    if have_openssl:
        key = rb(16)
        iv = b"\xff" * 16
        want = openssl("aes-128-ecb", key, None, iv + bytes(16))
        cases.append((key, 6, iv, [bytes(32)], True, want))
    for key, mode, iv, chunks, enc, _ in cases:
        prog.append(f"print(run({key.hex()!r}, {mode}, {(iv or b'').hex()!r}, {[c.hex() for c in chunks]!r}, {enc}))")
    lines = run_kestrel(kestrel, "\n".join(prog) + "\n")
    check_lines("aesio", cases, lines, lambda c: c[5].hex())


# ---- random ----

class Yasmarang:
    def __init__(self, seed):
        self.pad, self.n, self.d, self.dat = seed & 0xFFFFFFFF, 69, 233, 0

    def draw(self):
        m = 0xFFFFFFFF
        self.pad = (self.pad + self.dat + self.d * self.n) & m
        self.pad = ((self.pad << 3) | (self.pad >> 29)) & m
        self.n = self.pad | 2
        self.d = (self.d ^ (((self.pad >> 1) | (self.pad << 31)) & m)) & m
        self.dat = (self.dat ^ self.pad ^ (self.d >> 8) ^ 1) & 0xFF
        return (self.pad ^ (self.pad >> 18) ^ (self.d << 5) ^ (self.dat << 1)) & m

    def below(self, n):
        mask = 1
        while mask < n:
            mask = (mask << 1) | 1
        while True:
            r = self.draw() & mask
            if r < n:
                return r

    def randrange(self, start, stop=None, step=1):
        if stop is None:
            start, stop = 0, start
        num = stop - start + step - 1 if step > 0 else stop - start + step + 1
        n = abs(num) // abs(step) * (1 if (num < 0) == (step < 0) else -1)  # truncating division
        return start + step * self.below(n)

    def random_raw(self):
        bits = (self.draw() & 0x7FFFFF) | 0x3F800000
        return f32(struct.unpack("<f", struct.pack("<I", bits))[0] - 1.0)

    def random(self):
        return boxed(self.random_raw())


RANDOM_SEEDS = [0, 1, 42, 0xEDA4BABA, 2**32 - 1, 2**40 + 5, -1]


def section_random(kestrel):
    prog = ["import random, struct"]
    for seed in RANDOM_SEEDS:
        prog.append(f"random.seed({seed})\n"
                    "print(' | '.join(repr(x) for x in [[random.getrandbits(32) for i in range(5)], [random.getrandbits(k) for k in (0, 1, 7, 31)],"
                    " [random.randrange(10) for i in range(5)], [random.randrange(5, 9) for i in range(5)],"
                    " [random.randrange(10, 0, -3) for i in range(5)], [random.randrange(-5, 100, 7) for i in range(5)],"
                    " [random.randint(-3, 3) for i in range(5)], [random.choice('abcdefg') for i in range(5)],"
                    " [struct.pack('<f', random.random()).hex() for i in range(3)],"
                    " [struct.pack('<f', random.uniform(2, 6)).hex() for i in range(2)]]))")
    lines = run_kestrel(kestrel, "\n".join(prog) + "\n")

    def want(seed):
        g = Yasmarang(seed)
        a = [g.draw() for _ in range(5)]
        b = [0 if k == 0 else g.draw() & ((1 << k) - 1) for k in (0, 1, 7, 31)]
        c = [g.randrange(10) for _ in range(5)]
        d = [g.randrange(5, 9) for _ in range(5)]
        e = [g.randrange(10, 0, -3) for _ in range(5)]
        f = [g.randrange(-5, 100, 7) for _ in range(5)]
        h = [g.randrange(-3, 4) for _ in range(5)]
        i = ["abcdefg"[g.below(7)] for _ in range(5)]
        j = [struct.pack("<f", g.random()).hex() for _ in range(3)]
        k = [struct.pack("<f", boxed(f32(2.0 + f32(4.0 * g.random_raw())))).hex() for _ in range(2)]
        return " | ".join(repr(x) for x in (a, b, c, d, e, f, h, i, j, k))

    check_lines("random", RANDOM_SEEDS, lines, want)


# ---- math ----

MATH_1 = ["sqrt", "exp", "log", "cos", "sin", "tan", "acos", "asin", "atan", "fabs"]
MATH_2 = ["pow", "atan2", "fmod", "copysign"]
MATH_ARGS = [0.5, 1.0, 2.0, 0.1, 3.0, 10.0, 100.0, 0.7, -0.3, -2.5, 1e-3, 12345.0]


def section_math(kestrel):
    libm = ctypes.CDLL("libm.so.6")

    def cf(name, nargs):
        f = getattr(libm, name + "f")
        f.restype = ctypes.c_float
        f.argtypes = [ctypes.c_float] * nargs
        return f

    def domain_ok(name, x):
        return not ((name == "sqrt" and x < 0) or (name == "log" and x <= 0)
                    or (name in ("acos", "asin") and abs(x) > 1))

    prog = ["import math, struct", "h = lambda x: struct.pack('<f', x).hex()"]
    want = []
    for name in MATH_1:
        for x in MATH_ARGS:
            if domain_ok(name, x):
                prog.append(f"print(h(math.{name}({x!r})))")
                want.append(struct.pack("<f", boxed(cf(name, 1)(boxed(x)))).hex())
    for name in MATH_2:
        for x in MATH_ARGS[:6]:
            for y in MATH_ARGS[6:]:
                prog.append(f"print(h(math.{name}({x!r}, {y!r})))")
                want.append(struct.pack("<f", boxed(cf(name, 2)(boxed(x), boxed(y)))).hex())
    for x in MATH_ARGS:
        prog.append(f"print(math.floor({x!r}), math.ceil({x!r}), math.trunc({x!r}), h(math.ldexp({x!r}, 5)))")
        bx = boxed(x)
        want.append(f"{math.floor(bx)} {math.ceil(bx)} {math.trunc(bx)} {struct.pack('<f', boxed(f32(bx * 32))).hex()}")
    lines = run_kestrel(kestrel, "\n".join(prog) + "\n")
    check_lines("math", want, lines, lambda w: w)


SECTIONS = {
    "json": section_json, "msgpack": section_msgpack, "struct": section_struct, "zlib": section_zlib,
    "hashlib": section_hashlib, "aesio": section_aesio, "random": section_random, "math": section_math,
}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--kestrel", required=True)
    ap.add_argument("sections", nargs="*")
    args = ap.parse_args()
    for name in args.sections or SECTIONS:
        try:
            SECTIONS[name](args.kestrel)
        except Exception as e:
            fail(name, "section raised", repr(e)[:2000], "")
    for f in FAILURES:
        print(f)
    print(f"differential: {len(FAILURES)} mismatch(es)")
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
