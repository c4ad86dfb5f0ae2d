# Independent HalfSipHash-2-4 from the published algorithm description.
M = 0xffffffff
def rotl(x, b): return ((x << b) | (x >> (32 - b))) & M
def rnd(v):
    v0, v1, v2, v3 = v
    v0 = (v0 + v1) & M; v1 = rotl(v1, 5); v1 ^= v0; v0 = rotl(v0, 16)
    v2 = (v2 + v3) & M; v3 = rotl(v3, 8); v3 ^= v2
    v0 = (v0 + v3) & M; v3 = rotl(v3, 7); v3 ^= v0
    v2 = (v2 + v1) & M; v1 = rotl(v1, 13); v1 ^= v2; v2 = rotl(v2, 16)
    return [v0, v1, v2, v3]
def hsip(key, msg, outlen):
    k0 = int.from_bytes(key[0:4], 'little'); k1 = int.from_bytes(key[4:8], 'little')
    v = [k0, k1, 0x6c796765 ^ k0, 0x74656462 ^ k1]
    if outlen == 8: v[1] ^= 0xee
    # pad with zeros to 3 mod 4, then append the length byte
    padded = bytes(msg) + b'\0' * ((3 - len(msg)) % 4) + bytes([len(msg) & 0xff])
    assert len(padded) % 4 == 0
    for off in range(0, len(padded), 4):
        m = int.from_bytes(padded[off:off+4], 'little')
        v[3] ^= m
        v = rnd(rnd(v))
        v[0] ^= m
    v[2] ^= 0xee if outlen == 8 else 0xff
    for _ in range(4): v = rnd(v)
    out = (v[1] ^ v[3]).to_bytes(4, 'little')
    if outlen == 8:
        v[1] ^= 0xdd
        for _ in range(4): v = rnd(v)
        out += (v[1] ^ v[3]).to_bytes(4, 'little')
    return out
key = bytes(range(8))
for outlen in (4, 8):
    print("// outlen", outlen)
    for n in range(64):
        print("    {" + ", ".join("0x%02x" % b for b in hsip(key, bytes(range(n)), outlen)) + "},")
for s in [b"", b"a", b"abc", b"MOXB", b"Hello, world!", b"door_key", bytes(range(256))*1 + b"\x00\x01\x02\x03"]:
    print(repr(s[:20]), len(s), "0x%08x" % int.from_bytes(hsip(b"MOXBUGAL", s, 4), 'little'))
