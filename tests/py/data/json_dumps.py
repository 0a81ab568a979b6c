# json.dumps / json.dump: the JSON print kind, separators and refused types.
import io
import json

cases = [
    None, True, False, 0, -17, 2**70, 1.5, -0.25,
    "", "plain", 'q"b\\', "nl\ncr\rtab\t", "\x00\x01\x1f\x7f", "caf\u00e9 \u4e2d \U0001F600",
    [], (), [1, "a"], (1, "a"), [[], [[]], ([],)], {"k": [1, {"n": None}]},
    {1: None}, {None: 1}, {True: 2}, {1.5: 3}, {(1, 2): 0},
]
for c in cases:
    print(json.dumps(c))

# A tuple prints exactly like a list.
print(json.dumps((1, "a")) == json.dumps([1, "a"]))

for seps in [(",", ":"), (" ,", ": "), ("", ""), [";", "="]]:
    print(json.dumps([1, 2, {"a": [3]}], separators=seps))

# Types without the JSON flag are refused, wherever they sit.
for bad in [b"x", bytearray(2), {1}, object(), [1, b"x"], {"k": {2}}, {b"k": 1}, {frozenset(): 1}]:
    try:
        print(json.dumps(bad))
    except TypeError:
        print("TypeError", type(bad).__name__)

# separators must be two strings.
for seps in [(",",), (",", ":", " "), (1, 2), "ab", 5]:
    try:
        json.dumps([1], separators=seps)
        print("accepted", seps)
    except (TypeError, ValueError) as e:
        print(type(e).__name__)

# dump writes through the stream; the stream must be writable.
s = io.StringIO()
json.dump({"a": [1, 2]}, s)
json.dump([None], s, separators=(",", ":"))
print(s.getvalue())
b = io.BytesIO()
json.dump("x", b)
print(b.getvalue())
for target in [5, "str", None]:
    try:
        json.dump([1], target)
    except (TypeError, OSError, AttributeError) as e:
        print(type(e).__name__)

# Non-finite floats print as they do with repr.
print(json.dumps([float("inf"), float("-inf"), float("nan")]))

# OrderedDict prints its entries in insertion order.
from collections import OrderedDict
od = OrderedDict()
for k in ["z", "a", "m", "b"]:
    od[k] = len(k)
od[3] = [OrderedDict([("x", None)])]
print(json.dumps(od), json.dumps(od, separators=(",", ":")))

# Long texts grow the output buffer many times; pieces of every size land
# across its growth points.
for n in (1, 7, 60, 61, 62, 700, 5000):
    doc = [i * 37 % 1000 for i in range(n)]
    text = json.dumps(doc)
    print(n, len(text), text[:12], text[-12:], json.loads(text) == doc)
big = {"k%d" % i: ["x" * (i % 90), i, None, {"e": "\t" * (i % 5)}] for i in range(300)}
text = json.dumps(big, separators=(",", ":"))
print(len(text), json.loads(text) == big)
del big, text, doc
print(len(json.dumps("y" * 30000)), len(json.dumps(["z" * 1000] * 100)))
