# Jumps around the short/long encoding thresholds, compiled at run time with
# exec: loops and branches whose bodies grow one statement at a time must all
# still land where they should.
def program(n):
    body = "".join("        t = t + %d\n" % (i % 7) for i in range(n))
    return (
        "def f(k):\n"
        "    t = 0\n"
        "    i = 0\n"
        "    while i < k:\n"
        "        i += 1\n"
        "        if i == 2:\n"
        "            continue\n"
        + body +
        "        if t > 100000:\n"
        "            break\n"
        "    else:\n"
        "        t = t * 2\n"
        "    for j in [1, 2, 3]:\n"
        "        if j == 3:\n"
        "            break\n"
        "        try:\n"
        "            t = t - j\n"
        + body.replace("        ", "            ") +
        "        finally:\n"
        "            t = t + 1\n"
        "    return t\n"
    )

results = []
for n in range(10, 40):
    g = {}
    exec(program(n), g)
    results.append(g["f"](5))
print(results)
