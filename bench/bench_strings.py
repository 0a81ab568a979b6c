# String building, splitting, joining and formatting.
# ram: 2097152
# (the joined text and its split fields are alive together: about 700 KB)
def run(n):
    parts = []
    for i in range(n):
        parts.append("item%d:%s" % (i, "x" * (i % 5)))
    s = ",".join(parts)
    fields = s.split(",")
    total = 0
    for f in fields:
        k, v = f.split(":")
        total += len(k) + len(v)
    out = "{}-{:>6}-{:04x}".format(total, len(fields), n)
    return out, s.count("xx"), s.upper()[:12].lower(), s.replace("item", "i").find("i99")


r = None
for _ in range(60):
    r = run(6000)
print(r)
