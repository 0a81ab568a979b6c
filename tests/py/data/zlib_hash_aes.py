# zlib.decompress, hashlib and aesio: formats, chaining across calls, and the
# errors of bad streams, names, keys, modes and buffers.
import aesio
import hashlib
import zlib

# The same text in the three framings (made by a reference compressor).
zl = bytes.fromhex("78dacb48cdc9c95728cf2fca49d151c8a094539291aa909a9702002dcc1e89")
raw = bytes.fromhex("cb48cdc9c95728cf2fca49d151c8a094539291aa909a970200")
gz = bytes.fromhex("1f8b0800000000000203cb48cdc9c95728cf2fca49d151c8a094539291aa909a970200f42aa86855000000")
for data, wbits in [(zl, 0), (zl, 15), (raw, -15), (gz, 31), (gz, 16 + 15), (zl, 47), (gz, 47)]:
    r = zlib.decompress(data, wbits)
    print(type(r).__name__, len(r), r[:12])
print(zlib.decompress(zl))
print(zlib.decompress(bytearray(zl)) == zlib.decompress(memoryview(zl)))
for data, wbits in [(b"", 0), (b"", -15), (b"", 31), (zl[:-1], 0), (zl[:-4], 0), (zl[:5], 0), (zl, -15), (zl, 31),
                    (raw, 0), (gz, 15), (gz[:-1], 31), (zl[:-1] + bytes([zl[-1] ^ 1]), 0),
                    (gz[:-5] + bytes([gz[-5] ^ 1]) + gz[-4:], 31), (b"\x78\x9c\xff\xff", 0), (zl, 8), (zl, 99),
                    (zl, -99), (b"\x78\xbb" + zl[2:], 0)]:
    try:
        print("accepted", zlib.decompress(data, wbits))
    except ValueError as e:
        print("ValueError", e.args)
for bad in [5, None, 1.5]:
    try:
        zlib.decompress(bad)
    except TypeError:
        print("TypeError")

# hashlib: digests, copy on digest, update after digest.
for name in ["sha1", "sha256"]:
    h = hashlib.new(name)
    print(name, h.digest_size, h.digest().hex(), h.digest() == h.digest())
    h.update(b"ab")
    d1 = h.digest()
    h.update(b"c")
    print(h.digest() == hashlib.new(name, b"abc").digest(), d1 == hashlib.new(name, b"ab").digest())
    print(hashlib.new(name, b"abc").digest().hex())
    print(hashlib.new(name, data=bytearray(b"abc")).digest() == hashlib.new(name=name, data=b"abc").digest())
for bad in ["md5", "SHA256", "sha-1", "", 5]:
    try:
        hashlib.new(bad)
    except (ValueError, TypeError) as e:
        print(type(e).__name__, bad)
try:
    hashlib.new("sha1").update(5)
except TypeError:
    print("TypeError update")

# aesio: FIPS 197 / SP 800-38A vectors, chaining across calls, and CTR calls
# that end mid-block.
print(aesio.MODE_ECB, aesio.MODE_CBC, aesio.MODE_CTR, aesio.block_size, aesio.key_size)
key = bytes.fromhex("2b7e151628aed2a6abf7158809cf4f3c")
pt = bytes.fromhex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51")
iv = bytes.fromhex("000102030405060708090a0b0c0d0e0f")
ctr = bytes.fromhex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff")

def crypt(aes, data, pieces, enc=True):
    out = b""
    at = 0
    for n in pieces:
        src = data[at:at + n]
        dst = bytearray(n)
        (aes.encrypt_into if enc else aes.decrypt_into)(src, dst)
        out += dst
        at += n
    return out

a = aesio.AES(key)
print(a.mode, crypt(a, pt, [16, 16]).hex())
print(crypt(aesio.AES(key, aesio.MODE_ECB), bytes.fromhex("3ad77bb40d7a3660a89ecaf32466ef97"), [16], False) == pt[:16])
one = crypt(aesio.AES(key, aesio.MODE_CBC, iv), pt, [32])
two = crypt(aesio.AES(key, aesio.MODE_CBC, iv), pt, [16, 16])
print(one.hex(), one == two)
print(crypt(aesio.AES(key, aesio.MODE_CBC, IV=iv), one, [16, 16], False) == pt)
c1 = crypt(aesio.AES(key, aesio.MODE_CTR, ctr), pt, [32])
print(c1.hex())
print(crypt(aesio.AES(key, aesio.MODE_CTR, ctr), pt, [16, 16]) == c1)
# A call of 5 bytes uses the first counter block; the next call starts with the second.
c2 = crypt(aesio.AES(key, aesio.MODE_CTR, ctr), pt, [5, 16])
ks2 = bytes(x ^ y for x, y in zip(c1[16:], pt[16:]))
print(c2.hex(), c2[:5] == c1[:5], c2[5:] == bytes(x ^ y for x, y in zip(pt[5:21], ks2)), crypt(aesio.AES(key, aesio.MODE_CTR, ctr), c1, [32], False) == pt)
# 24- and 32-byte keys (FIPS 197 appendix C).
for k in ["000102030405060708090a0b0c0d0e0f1011121314151617", "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"]:
    print(crypt(aesio.AES(bytes.fromhex(k)), bytes.fromhex("00112233445566778899aabbccddeeff"), [16]).hex())
# rekey starts a new chain; mode can be changed.
a = aesio.AES(key, aesio.MODE_CBC, iv)
first = crypt(a, pt, [16])
crypt(a, pt, [16])
a.rekey(key, iv)
print(crypt(a, pt, [16]) == first)
a.rekey(key=key, IV=iv)
print(crypt(a, pt, [16]) == first)
a.rekey(key)
print(crypt(a, pt, [16]) == crypt(aesio.AES(key, aesio.MODE_CBC, bytes(16)), pt, [16]))
a.mode = aesio.MODE_ECB
print(a.mode, crypt(a, pt, [16]) == crypt(aesio.AES(key), pt, [16]))
# In place: the same buffer as source and destination.
buf = bytearray(pt)
aesio.AES(key, aesio.MODE_CTR, ctr).encrypt_into(buf, buf)
print(bytes(buf) == c1)

errors = [
    lambda: aesio.AES(b"k" * 20),
    lambda: aesio.AES(b""),
    lambda: aesio.AES(key, 3),
    lambda: aesio.AES(key, aesio.MODE_CBC, b"short"),
    lambda: aesio.AES(key, aesio.MODE_CBC, 12345),
    lambda: aesio.AES(key, aesio.MODE_CBC, "0123456789abcdef0"),
    lambda: aesio.AES(5),
    lambda: aesio.AES(key).encrypt_into(bytes(20), bytearray(20)),
    lambda: aesio.AES(key).encrypt_into(bytes(16), bytearray(15)),
    lambda: aesio.AES(key, aesio.MODE_CBC, iv).encrypt_into(bytes(20), bytearray(20)),
    lambda: aesio.AES(key, aesio.MODE_CBC, iv).decrypt_into(bytes(17), bytearray(17)),
    lambda: aesio.AES(key).encrypt_into(bytes(16), bytes(16)),
    lambda: aesio.AES(key).rekey(b"short"),
    lambda: aesio.AES(key).rekey(key, 7),
    lambda: setattr(aesio.AES(key), "mode", 4),
]
for f in errors:
    try:
        f()
        print("no error")
    except Exception as e:
        print(type(e).__name__)
# A refused rekey keeps the old key.
a = aesio.AES(key)
try:
    a.rekey(b"bad")
except ValueError:
    pass
print(crypt(a, pt, [16]) == crypt(aesio.AES(key), pt, [16]))
# CTR takes any length, including zero.
print(crypt(aesio.AES(key, aesio.MODE_CTR, ctr), b"", [0]), len(crypt(aesio.AES(key, aesio.MODE_CTR, ctr), pt, [1, 2, 3])))
# The counter is kept as given.
print(aesio.AES(key, aesio.MODE_CTR, ctr, counter=7, segment_size=128).mode)
