# SHA-256 of 100 KB, fed in one piece and in 1 KB pieces.
import hashlib

data = bytes(range(256)) * 400
h = None
for _ in range(30):
    h = hashlib.new("sha256", data).digest()
piece = data[:1024]
g = hashlib.new("sha256")
for _ in range(100 * 30):
    g.update(piece)
print(len(data), h.hex(), g.digest().hex())
