# json.loads / json.load: values, the lenient separators, escapes, streams and
# every kind of malformed input.
import io
import json

def show(v):
    # Dicts print in hash order: show their items sorted.
    if isinstance(v, dict):
        return "{" + ", ".join(show(k) + ": " + show(v[k]) for k in sorted(v, key=repr)) + "}"
    if isinstance(v, list):
        return "[" + ", ".join(show(x) for x in v) + "]"
    return repr(v)

good = [
    "null", "true", "false", "0", "-0", "42", "-42", "123456789012345678901234567890",
    "1.5", "-2.5", "1.5e3", "2E-2", "1e2", "0.5",
    '""', '"abc"', '"a\\"b\\\\c\\/d"', '"\\b\\f\\n\\r\\t"', '"\\u00e9"', '"\\u00E9\\u4e2d"',
    '"\\ud83d\\ude00"', '"\\uD834\\uDD1E!"', '"\\q\\!"', '"caf\u00e9"',
    "[]", "{}", "[1, 2, 3]", "[1 2 3]", '{"a": 1}', '{"a" 1}', '{"a": [1, {"b": null}], "c": true}',
    "[[[[[[[[[[1]]]]]]]]]]", '[{"x": []}, {}, [{}]]', "  [ 1 ,\t2 ]\r\n", "{1: 2}", '{"k": [1,], }',
    "[1}", '{"a": 1]', "[,,1,,]",
]
for text in good:
    print(show(json.loads(text)))

print(json.loads('"\\u00e9"') == "\u00e9", len(json.loads('"\\ud83d\\ude00"')))
print(show(json.loads(b'[1, "b"]')), show(json.loads(bytearray(b'{"k": 2}'))))

bad = [
    "", " ", "[", "[1, 2", "{", '{"a": 1', "]", "}", "[1] x", "1 2", "tru", "trux", "nul", "f",
    "[nan]", "NaN", "-", "1-2", "--1", "1.2.3", "1e", "+1", "@", "[1, @]", '"abc', '"ab\\',
    '"\\u12"', '"\\u12g4"', '"\\ud800"', '"\\udc00"', '"\\ud800\\u0041"', '"\\ud800x"',
    '{"a"}', '{"a": 1, "b"}', '{[1]: 2}', '[1]]', "0x10",
]
for text in bad:
    try:
        print("accepted", text, show(json.loads(text)))
    except ValueError:
        print("ValueError")
    except TypeError:
        print("TypeError", text)

# Malformed UTF-8 inside a string is refused too.
try:
    json.loads(b'"\xff\xfe"')
    print("accepted")
except ValueError:
    print("ValueError")

# Trailing white space is fine for loads.
print(json.loads("[1]  \n\t "), json.loads("7\n"))

# load from a stream reads one value and one byte of look-ahead.
s = io.StringIO("[1][2]")
print(json.load(s), repr(s.read()))
s = io.StringIO('{"a": 1} tail')
print(show(json.load(s)), repr(s.read()))
s = io.BytesIO(b"123 456")
print(json.load(s), s.read())
s = io.StringIO("")
try:
    json.load(s)
except ValueError:
    print("ValueError empty stream")

# load from any object with readinto: chunks of the scratch buffer, a None
# result (no data yet) and a count beyond the buffer.
class Chunks:
    def __init__(self, data, step, lie=0):
        self.data = data
        self.step = step
        self.lie = lie
    def readinto(self, buf):
        n = min(self.step, len(self.data), len(buf))
        buf[:n] = self.data[:n]
        self.data = self.data[n:]
        return n + self.lie if n else 0

print(show(json.load(Chunks(b'{"list": [1, 2, 3], "s": "' + b"x" * 100 + b'"}', 7))))
print(show(json.load(Chunks(b"[" + b"1, " * 40 + b"2]", 64))))
# A reader that claims more than it wrote: only the buffer's bytes are used.
try:
    print(show(json.load(Chunks(b"[1, 2]", 6, 1000))))
except ValueError:
    print("ValueError")

class NoData:
    def readinto(self, buf):
        return None
try:
    json.load(NoData())
except OSError as e:
    print("OSError", e.args[0])

class Broken:
    def readinto(self, buf):
        raise KeyError("boom")
try:
    json.load(Broken())
except KeyError as e:
    print("KeyError")

for src in [5, None, object()]:
    try:
        json.load(src)
    except (AttributeError, TypeError) as e:
        print(type(e).__name__)
try:
    json.loads(5)
except TypeError:
    print("TypeError")

# Deep nesting is not recursion: it costs heap only.
deep = "[" * 2000 + "]" * 2000
v = json.loads(deep)
n = 0
while v:
    v = v[0]
    n += 1
print(n)

# Round trips.
for obj in [[1, "two", None, True, [3.5, {"k": "v"}]], {"nested": {"deeper": [1, 2, {"x": "\u00e9\n"}]}}]:
    print(json.loads(json.dumps(obj)) == obj)

# Strings and numbers read straight from the text: at the very end of the
# input, cut short, with an escape after a plain run, with a NUL byte, and
# from bytes and bytearray.
for text in ['"abc"', '"abc', '"ab\\ncd"', '"plain then \\u00e9"', '"a\x00b"', '""', '"', '["x", "y"]',
             '12', '-0', '-', '1.5e3', '12x', '[1,2', '[10, -20, 3.25]', '1' * 40, '"k" ', ' 7 ', '1e',
             '{"name": "v", "n": 5}', '"caf\u00e9"']:
    for src in (text, text.encode(), bytearray(text.encode())):
        try:
            print(repr(json.loads(src)))
        except ValueError:
            print("ValueError")
try:
    json.loads(b'"\xff\xfe"')
    print("accepted")
except (ValueError, UnicodeError):
    print("bad utf-8")
