# Building, splitting, joining and searching text with non-ASCII characters.
def run(n):
    words = ["wörd%d" % i for i in range(n)]
    text = " ".join(words)
    parts = text.split(" ")
    lines = "\n".join(p.strip() for p in parts[: n // 2])
    rejoined = "|".join(reversed(lines.splitlines()))
    found = 0
    for w in ("wörd1", "wörd99", "absent", "ö"):
        found += text.count(w) + text.find(w) + rejoined.rfind(w)
    pieces = []
    for p in parts:
        pieces.append(p.replace("ö", "o").upper())
    s = "".join(pieces)
    return len(text), len(parts), len(rejoined), found, s[:20], s.startswith("WORD0"), len(s)


r = None
for _ in range(60):
    r = run(1000)
print(r)
