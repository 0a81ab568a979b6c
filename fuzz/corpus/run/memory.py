a = []
try:
    while True:
        a.append("x" * 100)
except MemoryError:
    a = None
print(len(str(2 ** 200)))
