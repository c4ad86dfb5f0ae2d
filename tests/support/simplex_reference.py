#!/usr/bin/env python3
"""Independent model of the engine's simplex noise, for the expected values
in tests/test_simplex.cpp.

Every intermediate result is rounded to IEEE single precision. Python computes
in double precision; a single +, -, * or / of two float32 values computed in
double and rounded once to float32 gives the float32 result exactly (double
has more than twice the bits), so rounding after every operation models float
arithmetic faithfully.

Run: python3 tests/support/simplex_reference.py  (prints C++ table rows)
"""
import math
import struct


def f32(v):
    return struct.unpack('<f', struct.pack('<f', v))[0]


PERM = [
    151, 160, 137, 91, 90, 15, 131, 13, 201, 95, 96, 53, 194, 233, 7, 225,
    140, 36, 103, 30, 69, 142, 8, 99, 37, 240, 21, 10, 23, 190, 6, 148,
    247, 120, 234, 75, 0, 26, 197, 62, 94, 252, 219, 203, 117, 35, 11, 32,
    57, 177, 33, 88, 237, 149, 56, 87, 174, 20, 125, 136, 171, 168, 68, 175,
    74, 165, 71, 134, 139, 48, 27, 166, 77, 146, 158, 231, 83, 111, 229, 122,
    60, 211, 133, 230, 220, 105, 92, 41, 55, 46, 245, 40, 244, 102, 143, 54,
    65, 25, 63, 161, 1, 216, 80, 73, 209, 76, 132, 187, 208, 89, 18, 169,
    200, 196, 135, 130, 116, 188, 159, 86, 164, 100, 109, 198, 173, 186, 3, 64,
    52, 217, 226, 250, 124, 123, 5, 202, 38, 147, 118, 126, 255, 82, 85, 212,
    207, 206, 59, 227, 47, 16, 58, 17, 182, 189, 28, 42, 223, 183, 170, 213,
    119, 248, 152, 2, 44, 154, 163, 70, 221, 153, 101, 155, 167, 43, 172, 9,
    129, 22, 39, 253, 19, 98, 108, 110, 79, 113, 224, 232, 178, 185, 112, 104,
    218, 246, 97, 228, 251, 34, 242, 193, 238, 210, 144, 12, 191, 179, 162, 241,
    81, 51, 145, 235, 249, 14, 239, 107, 49, 192, 214, 31, 181, 199, 106, 157,
    184, 84, 204, 176, 115, 121, 50, 45, 127, 4, 150, 254, 138, 236, 205, 93,
    222, 114, 67, 29, 24, 72, 243, 141, 128, 195, 78, 66, 215, 61, 156, 180,
]
assert sorted(PERM) == list(range(256))

# Constants as float arithmetic produces them.
SQRT3 = f32(math.sqrt(3.0))
F2 = f32(0.5 * f32(SQRT3 - 1.0))
G2 = f32(f32(3.0 - SQRT3) / 6.0)
G2x2 = f32(2.0 * G2)
F3 = f32(1.0 / 3.0)
G3 = f32(1.0 / 6.0)
G3x2 = f32(2.0 * G3)
assert F2 == f32(0.36602539) and G2 == f32(0.21132487) and G2x2 == f32(0.42264974)
assert F3 == f32(0.33333334) and G3 == f32(0.16666667) and G3x2 == F3


def add(a, b): return f32(a + b)
def sub(a, b): return f32(a - b)
def mul(a, b): return f32(a * b)
def div(a, b):
    if b == 0.0:
        return math.nan if a == 0.0 or math.isnan(a) else math.copysign(math.inf, a) * math.copysign(1.0, b)
    return f32(a / b)


def P(n):
    return PERM[n & 255]


def fl(v):
    i = int(v)  # toward zero
    return i - 1 if v < i else i


def pow4(t):
    t2 = mul(t, t)
    return mul(t2, t2)


def noise1(x):
    i0 = fl(x)
    i1 = i0 + 1
    x0 = sub(x, f32(i0))
    x1 = sub(x0, 1.0)
    total = 0.0
    parts = []
    for idx, d in ((i0, x0), (i1, x1)):
        t = sub(1.0, mul(d, d))
        h = P(idx)
        g = f32(1 + (h & 7))
        if h & 8:
            g = -g
        parts.append(mul(pow4(t), mul(g, d)))
    total = add(parts[0], parts[1])
    return mul(f32(0.395), total)


def g2(h, x, y):
    if (h >> 2) & 15 == 0:
        u, v = x, y
    else:
        u, v = y, x
    a = -u if h & 1 else u
    b = mul(-2.0, v) if h & 2 else mul(2.0, v)
    return add(a, b)


def noise2(x, y, force_middle=None):
    s = mul(add(x, y), F2)
    i = fl(add(x, s))
    j = fl(add(y, s))
    t = mul(f32(i + j), G2)
    x0 = sub(x, sub(f32(i), t))
    y0 = sub(y, sub(f32(j), t))
    i1, j1 = (1, 0) if x0 > y0 else (0, 1)
    if force_middle is not None:
        i1, j1 = force_middle
    x1 = add(sub(x0, f32(i1)), G2)
    y1 = add(sub(y0, f32(j1)), G2)
    x2 = add(sub(x0, 1.0), G2x2)
    y2 = add(sub(y0, 1.0), G2x2)
    h0 = P(i + P(j))
    h1 = P(i + i1 + P(j + j1))
    h2 = P(i + 1 + P(j + 1))
    parts = []
    for h, cx, cy in ((h0, x0, y0), (h1, x1, y1), (h2, x2, y2)):
        tt = sub(sub(f32(0.5), mul(cx, cx)), mul(cy, cy))
        parts.append(0.0 if tt < 0 else mul(pow4(tt), g2(h, cx, cy)))
    return mul(f32(45.23065), add(add(parts[0], parts[1]), parts[2])), (x0, y0)


def g3(h, x, y, z):
    h &= 15
    u = x if h < 8 else y
    if h < 4:
        v = y
    elif h in (12, 14):
        v = x
    else:
        v = z
    return add(-u if h & 1 else u, -v if h & 2 else v)


BRANCHES = [
    ((1, 0, 0), (1, 1, 0)),
    ((1, 0, 0), (1, 0, 1)),
    ((0, 0, 1), (1, 0, 1)),
    ((0, 0, 1), (0, 1, 1)),
    ((0, 1, 0), (0, 1, 1)),
    ((0, 1, 0), (1, 1, 0)),
]


def branch3(x0, y0, z0):
    if x0 >= y0:
        if y0 >= z0:
            return 0
        return 1 if x0 >= z0 else 2
    if y0 < z0:
        return 3
    return 4 if x0 < z0 else 5


def noise3(x, y, z, force_branch=None):
    s = mul(add(add(x, y), z), F3)
    i = fl(add(x, s))
    j = fl(add(y, s))
    k = fl(add(z, s))
    t = mul(f32(i + j + k), G3)
    x0 = sub(x, sub(f32(i), t))
    y0 = sub(y, sub(f32(j), t))
    z0 = sub(z, sub(f32(k), t))
    b = branch3(x0, y0, z0) if force_branch is None else force_branch
    (i1, j1, k1), (i2, j2, k2) = BRANCHES[b]
    c1 = (add(sub(x0, i1), G3), add(sub(y0, j1), G3), add(sub(z0, k1), G3))
    c2 = (add(sub(x0, i2), G3x2), add(sub(y0, j2), G3x2), add(sub(z0, k2), G3x2))
    c3 = (add(sub(x0, 1.0), 0.5), add(sub(y0, 1.0), 0.5), add(sub(z0, 1.0), 0.5))
    h0 = P(i + P(j + P(k)))
    h1 = P(i + i1 + P(j + j1 + P(k + k1)))
    h2 = P(i + i2 + P(j + j2 + P(k + k2)))
    h3 = P(i + 1 + P(j + 1 + P(k + 1)))
    parts = []
    for h, (cx, cy, cz) in ((h0, (x0, y0, z0)), (h1, c1), (h2, c2), (h3, c3)):
        tt = sub(sub(sub(f32(0.6), mul(cx, cx)), mul(cy, cy)), mul(cz, cz))
        parts.append(0.0 if tt < 0 else mul(pow4(tt), g3(h, cx, cy, cz)))
    total = add(add(add(parts[0], parts[1]), parts[2]), parts[3])
    return mul(32.0, total), (x0, y0, z0), b


def fractal(freq, amp, lac, pers, octaves, sample):
    output, denom, f, a = 0.0, 0.0, freq, amp
    for _ in range(max(octaves, 0)):
        output = add(output, mul(a, sample(f)))
        denom = add(denom, a)
        f = mul(f, lac)
        a = mul(a, pers)
    return div(output, denom)


def lit(v):
    """A C++ float literal that reads back as exactly v."""
    if v == 0.0:
        return '-0.0f' if math.copysign(1.0, v) < 0 else '0.0f'
    text = '%.9g' % v
    if 'e' not in text and '.' not in text:
        text += '.0'
    assert f32(float(text)) == v
    return text + 'f'


def main():
    X1 = [0.0, 1.0, -1.0, 7.0, -300.0, 0.5, -0.5, 0.25, 0.3, -0.3, 0.999, -2.7, 3.14159,
          100.25, -1234.567, 65536.5, -0.001]
    print('// 1-D: {x, noise}')
    for x in X1:
        x = f32(x)
        print('    {%s, %s},' % (lit(x), lit(noise1(x))))

    X2 = [(0.0, 0.0), (1.0, 2.0), (-3.0, 5.0), (0.3, 0.3), (-1.7, -1.7), (2.5, 2.5),
          (0.5, -0.25), (-3.2, 4.7), (12.34, -56.78), (-0.1, -0.9), (0.9, 0.1),
          (1000.5, -999.25), (0.21, 0.79),
          # x + s lands next to an integer: the floor depends on the last bit of F2
          (-1.9474412202835083, 10.0)]
    print('// 2-D: {x, y, noise}')
    for x, y in X2:
        x, y = f32(x), f32(y)
        v, (x0, y0) = noise2(x, y)
        note = ''
        if x0 == y0:
            other, _ = noise2(x, y, force_middle=(1, 0))
            note = '  // x0 == y0; middle corner (1, 0) would give %s' % lit(other)
        print('    {%s, %s, %s},%s' % (lit(x), lit(y), lit(v), note))

    X3 = [(0.0, 0.0, 0.0), (1.0, 2.0, 3.0), (-4.0, 0.0, 2.0), (0.3, 0.3, 0.3),
          (-2.6, -2.6, -2.6), (0.4, 0.1, -0.2), (0.4, -0.2, 0.1), (0.1, -0.2, 0.4),
          (-0.2, 0.1, 0.4), (-0.2, 0.4, 0.1), (0.1, 0.4, -0.2), (0.3, 0.3, 0.1),
          (0.1, 0.3, 0.3), (0.3, 0.1, 0.3), (0.1, 0.1, 0.3), (0.3, 0.1, 0.1),
          (0.1, 0.3, 0.1), (-5.5, 3.25, -7.75), (12.5, -0.125, 99.9),
          (-100.3, -200.6, -300.9),
          # ties where the comparison's strictness decides the corners
          (-3.0, -3.0, -1.6), (-3.0, -1.6, 1.4), (-3.0, -2.5, 1.0), (-3.0, -2.5, 2.5),
          (-3.0, -1.6, -3.0)]
    print('// 3-D: {x, y, z, noise}')
    seen = set()
    for x, y, z in X3:
        x, y, z = f32(x), f32(y), f32(z)
        v, (x0, y0, z0), b = noise3(x, y, z)
        seen.add(b)
        ties = []
        if x0 == y0: ties.append('x0 == y0')
        if y0 == z0: ties.append('y0 == z0')
        if x0 == z0: ties.append('x0 == z0')
        note = '  // branch %d' % (b + 1)
        if ties:
            alts = sorted({lit(noise3(x, y, z, force_branch=o)[0]) for o in range(6) if o != b})
            note += ', ' + ', '.join(ties) + '; other offsets give ' + ' '.join(alts)
        print('    {%s, %s, %s, %s},%s' % (lit(x), lit(y), lit(z), lit(v), note))
    print('// branches covered: %s' % sorted(b + 1 for b in seen))

    print('// fractal: {frequency, amplitude, lacunarity, persistence, octaves, x, y, z, 1-D, 2-D, 3-D}')
    F = [(1.0, 1.0, 2.0, 0.5, 4, 0.3, -1.2, 2.7),
         (0.01, 2.5, 2.0, 0.5, 8, 123.4, -56.7, 8.9),
         (0.5, 3.0, 1.9, 0.6, 3, -7.25, 4.5, -0.125),
         (2.0, 0.75, 3.0, 0.25, 1, 0.7, 0.2, -0.4),
         (1.3, 1.0, 2.1, 0.45, 6, -19.5, -3.3, 40.1)]
    for freq, amp, lac, pers, octs, x, y, z in F:
        freq, amp, lac, pers, x, y, z = map(f32, (freq, amp, lac, pers, x, y, z))
        r1 = fractal(freq, amp, lac, pers, octs, lambda f: noise1(mul(x, f)))
        r2 = fractal(freq, amp, lac, pers, octs, lambda f: noise2(mul(x, f), mul(y, f))[0])
        r3 = fractal(freq, amp, lac, pers, octs,
                     lambda f: noise3(mul(x, f), mul(y, f), mul(z, f))[0])
        print('    {%s},' % ', '.join([lit(freq), lit(amp), lit(lac), lit(pers), str(octs),
                                        lit(x), lit(y), lit(z), lit(r1), lit(r2), lit(r3)]))


if __name__ == '__main__':
    main()
