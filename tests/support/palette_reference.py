#!/usr/bin/env python3
"""Independent model of the palette's colour matching, for the expected values
in tests/test_palette.cpp and tests/test_remap.cpp.

Oklab uses the published matrices (Ottosson), with every intermediate result
rounded to IEEE single precision: a single +, -, *, / of two float32 values
computed in double and rounded once to float32 gives the float32 result, so
this models float arithmetic; powf and cbrtf are modelled as the double result
rounded to float32.

Every nearest search also reports its margin (the gap between the best and the
runner-up, or between the two candidates of a decision), so that the chosen
test colours are ones where the answer does not hang on the last bit.

Run: python3 tests/support/palette_reference.py  (prints C++ table rows)
"""
import math
import struct


def f32(v):
    return struct.unpack('<f', struct.pack('<f', v))[0]


def add(a, b): return f32(a + b)
def sub(a, b): return f32(a - b)
def mul(a, b): return f32(a * b)
def div(a, b): return f32(a / b)


EGA = [
    (0x00, 0x00, 0x00), (0x00, 0x00, 0xAA), (0x00, 0xAA, 0x00), (0x00, 0xAA, 0xAA),
    (0xAA, 0x00, 0x00), (0xAA, 0x00, 0xAA), (0xAA, 0x55, 0x00), (0xAA, 0xAA, 0xAA),
    (0x55, 0x55, 0x55), (0x55, 0x55, 0xFF), (0x55, 0xFF, 0x55), (0x55, 0xFF, 0xFF),
    (0xFF, 0x55, 0x55), (0xFF, 0x55, 0xFF), (0xFF, 0xFF, 0x55), (0xFF, 0xFF, 0xFF),
]

EXCLUDED = [
    (0, 7), (0, 9), (0, 10), (0, 11), (0, 12), (0, 13), (0, 14), (0, 15), (1, 15),
    (2, 15), (3, 15), (4, 15), (5, 15), (6, 15), (8, 15), (1, 2), (1, 4), (1, 10),
    (1, 12), (1, 14), (2, 4), (2, 5), (2, 12), (2, 13), (3, 4), (3, 5), (3, 6),
    (3, 12), (3, 13), (3, 14), (4, 9), (4, 10), (4, 11), (5, 6), (5, 10), (5, 11),
    (6, 9), (6, 10), (6, 11), (6, 13), (9, 12), (9, 14), (10, 12), (10, 13), (11, 12),
    (11, 13),
]
assert len(EXCLUDED) == 46

CGA_MAPS = {
    2: [0, 0, 10, 10, 12, 12, 12, 14, 0, 10, 10, 10, 12, 12, 14, 14],
    3: [0, 0, 2, 2, 4, 4, 4, 6, 0, 2, 2, 2, 4, 4, 6, 6],
    4: [0, 0, 0, 11, 13, 13, 13, 15, 0, 11, 11, 11, 13, 13, 11, 15],
    5: [0, 0, 0, 3, 5, 5, 5, 7, 0, 3, 3, 3, 5, 5, 3, 7],
    6: [0, 0, 0, 11, 12, 12, 12, 15, 0, 11, 11, 11, 12, 12, 11, 15],
    7: [0, 0, 0, 3, 4, 4, 4, 7, 0, 3, 3, 3, 4, 4, 3, 7],
}

DITHER = {0: 'DITHER_NONE', 1: 'DITHER_FILL_A', 2: 'DITHER_FILL_B', 3: 'DITHER_QUARTER',
          4: 'DITHER_QUARTER_ALT', 5: 'DITHER_HALF'}

# --- sRGB to Oklab -----------------------------------------------------------

C = {k: f32(v) for k, v in dict(
    k055=0.055, k1055=1.055, k24=2.4, k1292=12.92, thr=0.0405, k255=255.0,
    m00=0.4122214708, m01=0.5363325363, m02=0.0514459929,
    m10=0.2119034982, m11=0.6806995451, m12=0.1073969566,
    m20=0.0883024619, m21=0.2817188376, m22=0.6299787005,
    n00=0.2104542553, n01=0.7936177850, n02=0.0040720468,
    n10=1.9779984951, n11=2.4285922050, n12=0.4505937099,
    n20=0.0259040371, n21=0.7827717662, n22=0.8086757660).items()}


def decode(k, branch=None):
    v = div(float(k), C['k255'])
    use_power = v >= C['thr'] if branch is None else branch == 'power'
    if use_power:
        return f32(math.pow(div(add(v, C['k055']), C['k1055']), C['k24']))
    return div(v, C['k1292'])


def oklab(rgb, branch=None):
    r, g, b = (decode(k, branch) for k in rgb)
    l = add(add(mul(C['m00'], r), mul(C['m01'], g)), mul(C['m02'], b))
    m = add(add(mul(C['m10'], r), mul(C['m11'], g)), mul(C['m12'], b))
    s = add(add(mul(C['m20'], r), mul(C['m21'], g)), mul(C['m22'], b))
    l_, m_, s_ = (f32(math.cbrt(x)) for x in (l, m, s))
    L = sub(add(mul(C['n00'], l_), mul(C['n01'], m_)), mul(C['n02'], s_))
    A = add(sub(mul(C['n10'], l_), mul(C['n11'], m_)), mul(C['n12'], s_))
    B = sub(add(mul(C['n20'], l_), mul(C['n21'], m_)), mul(C['n22'], s_))
    return (L, A, B)


# --- dither tables and matching -----------------------------------------------

EGA_LAB = [oklab(c) for c in EGA]


def mix(p, wp, q, wq):
    return tuple(add(mul(wp, x), mul(wq, y)) for x, y in zip(p, q))


def tables(exclude=True):
    half = [mix(EGA_LAB[i >> 4], 0.5, EGA_LAB[i & 15], 0.5) for i in range(256)]
    quarter = [mix(EGA_LAB[i >> 4], 0.25, EGA_LAB[i & 15], 0.75) for i in range(256)]
    if exclude:
        for a, b in EXCLUDED:
            for e in (a * 16 + b, b * 16 + a):
                half[e] = EGA_LAB[0]
                quarter[e] = EGA_LAB[0]
    return half, quarter


def dist(p, q):
    dl, da, db = sub(p[0], q[0]), sub(p[1], q[1]), sub(p[2], q[2])
    return add(add(mul(dl, dl), mul(da, da)), mul(db, db))


margins = []  # (what, gap)


def nearest(table, v, what):
    ds = [dist(v, t) for t in table]
    best = 0
    for i in range(1, len(ds)):
        if ds[i] < ds[best]:
            best = i
    # The runner-up among entries that are not the same value (equal values
    # at other indices lose on index, which is exact).
    others = [d for i, d in enumerate(ds) if table[i] != table[best]]
    margins.append((what, min(others) - ds[best]))
    return best, ds[best]


def fill(v, a, b, what):
    da, db = dist(v, EGA_LAB[a]), dist(v, EGA_LAB[b])
    if a != b:
        margins.append((what + ' fill', abs(da - db)))
    return 1 if da < db else 2


def dither_match(mode, rgb, exclude=True, old_dither=0):
    if rgb in EGA:
        i = EGA.index(rgb)
        return (1, i, i)
    v = oklab(rgb)
    what = '%s mode %d' % (rgb, mode)
    half, quarter = tables(exclude)
    if mode == 0:
        e, _ = nearest(EGA_LAB, v, what)
        return (1, e, 0)
    h, dh = nearest(half, v, what + ' half')
    if mode == 1:
        return (5, h >> 4, h & 15)
    if mode == 4:
        return (fill(v, h >> 4, h & 15, what), h >> 4, h & 15)
    q, dq = nearest(quarter, v, what + ' quarter')
    margins.append((what + ' q<h', abs(dq - dh)))
    pick = q if dq < dh else h
    a, b = pick >> 4, pick & 15
    if mode == 2:
        d = 3 if dq < dh else 5
    elif mode == 3:
        d = 4 if dq < dh else 5
    elif mode == 5:
        d = fill(v, a, b, what)
    else:
        d = old_dither
    return (d, a, b)


def cga(remapper, entry, overscan):
    m = CGA_MAPS[remapper]
    f = lambda c: overscan if m[c & 15] == 0 else m[c & 15]
    return (entry[0], f(entry[1]), f(entry[2]))


# --- redmean nearest -------------------------------------------------------------

def redmean(p, c):
    rm = (p[0] + c[0]) >> 1
    dr, dg, db = p[0] - c[0], p[1] - c[1], p[2] - c[2]
    return (((512 + rm) * dr * dr) >> 8) + 4 * dg * dg + (((767 - rm) * db * db) >> 8)


def generated_entry(i):
    # The same formula is in tests/test_palette.cpp (full_palette).
    return ((i * 53) & 255, (i * 97 + 31) & 255, (i * 151 + 7) & 255)


FULL = EGA + [generated_entry(i) for i in range(16, 255)]
assert len(set(FULL)) == 255, 'generated entries must be distinct'


def full_nearest(c):
    best, best_d = 0, 2**32 - 1
    for i, p in enumerate(FULL):
        d = redmean(p, c)
        if d < best_d:
            best, best_d = i, d
    return best, best_d


def euclid_nearest(c):
    ds = [sum((x - y) ** 2 for x, y in zip(p, c)) for p in FULL]
    return ds.index(min(ds))


def hexc(rgb):
    return '{0x%02X, 0x%02X, 0x%02X}' % rgb


def main():
    print('// rgb_to_oklab')
    for rgb in [(0, 0, 0), (255, 255, 255), (255, 0, 0), (0, 255, 0), (0, 0, 255),
                (0xAA, 0x55, 0x00), (0x80, 0x80, 0x80), (10, 10, 10), (11, 11, 11),
                (10, 200, 11)]:
        L, A, B = oklab(rgb)
        print('{%s, {%.9gf, %.9gf, %.9gf}},' % (hexc(rgb), L, A, B))
    # How far apart the two decoding branches are at 10 and 11: the test
    # tolerance must be well below this.
    for k in (10, 11):
        lin, pw = oklab((k, k, k), 'linear'), oklab((k, k, k), 'power')
        print('// %d: linear-branch L %.9g, power-branch L %.9g, gap %.3g' %
              (k, lin[0], pw[0], abs(lin[0] - pw[0])))

    print('\n// dither_match: colour, mode, expected (no-exclusion result in the comment)')
    colours = [(0xFF, 0x80, 0x00), (0x80, 0x80, 0x80), (0xC0, 0xC0, 0xC0), (0x40, 0x20, 0x10),
               (0x20, 0xA0, 0xC0), (0x7F, 0x00, 0x7F), (0xE0, 0xE0, 0xA0), (0x30, 0x30, 0x30),
               (0x00, 0x00, 0xFF), (0xFF, 0xFF, 0x00), (0x80, 0x00, 0x00), (0xAB, 0xAB, 0xAB),
               (0x63, 0x63, 0x63), (0x60, 0x90, 0x30), (0xD0, 0x40, 0xA0), (0xAA, 0x10, 0x10)]
    for rgb in colours:
        for mode in range(6):
            del margins[:]
            e = dither_match(mode, rgb)
            # A decision closer than this could flip on one bit of powf or
            # cbrtf; such rows are left out of the tests.
            fragile = min((gap for _, gap in margins), default=1.0) < 1e-6
            ne = dither_match(mode, rgb, exclude=False)
            note = '' if ne == e else '  // without exclusions: %s, %d, %d' % (DITHER[ne[0]], ne[1], ne[2])
            if fragile:
                note += '  // FRAGILE: margin %.3g' % min(gap for _, gap in margins)
            print('{%s, %d, {%s, %d, %d}},%s' % (hexc(rgb), mode, DITHER[e[0]], e[1], e[2], note))

    print('\n// unknown modes keep the old dither type (given 3)')
    for rgb in [(0xFF, 0x80, 0x00), (0x80, 0x80, 0x80)]:
        for mode in (-1, 6):
            e = dither_match(mode, rgb, old_dither=3)
            print('{%s, %d, {%s, %d, %d}},' % (hexc(rgb), mode, DITHER[e[0]], e[1], e[2]))

    print('\n// CGA remappers, overscan 8')
    for rgb in [(0xFF, 0x80, 0x00), (0x20, 0xA0, 0xC0), (0xC0, 0xC0, 0xC0), (0x40, 0x20, 0x10)]:
        for remapper in range(2, 8):
            for mode in (0, 2):
                e = cga(remapper, dither_match(mode, rgb), 8)
                print('{%d, %d, %s, {%s, %d, %d}},' % (remapper, mode, hexc(rgb), DITHER[e[0]], e[1], e[2]))

    print('\n// hint colour nearest EGA (mode 0)')
    for rgb in [(0xAA, 0x10, 0x10), (0x60, 0x90, 0x30), (0xD0, 0x40, 0xA0)]:
        print('%s -> %d' % (hexc(rgb), dither_match(0, rgb)[1]))

    print('\n// full palette nearest (query, expected index); euclid differs marked')
    queries = [(0x12, 0x34, 0x56), (0x80, 0x80, 0x80), (0xFE, 0x01, 0x7F), (0x33, 0xCC, 0x99),
               (0x01, 0x02, 0x03), (0xF0, 0xF0, 0x10), (0x9A, 0x4B, 0xE1), (0x44, 0x44, 0x44),
               (0xC8, 0x10, 0x64), (0x05, 0xF5, 0xA0)]
    for c in queries:
        idx, d = full_nearest(c)
        assert c not in FULL
        mark = '' if euclid_nearest(c) == idx else '  // Euclidean would give %d' % euclid_nearest(c)
        print('{%s, %d},  // d = %d%s' % (hexc(c), idx, d, mark))


    print('\n// full palette: exact ties (query, winner, loser) and where plain')
    print('// Euclidean distance or exact (untruncated) redmean would pick otherwise')
    ties, euclid, exact = [], [], []
    grid = ((r, g, b) for r in range(0, 256, 5) for g in range(0, 256, 5) for b in range(0, 256, 5))
    for c in grid:
        if len(ties) == 4 and len(euclid) == 2 and len(exact) == 2:
            break
        if c in FULL:
            continue
        ds = sorted((redmean(p, c), i) for i, p in enumerate(FULL))
        if ds[0][0] == ds[1][0] and ds[1][0] < ds[2][0] and len(ties) < 4:
            ties.append((c, ds[0][1], ds[1][1], ds[0][0]))
        best = ds[0][1]
        if euclid_nearest(c) != best and len(euclid) < 2:
            euclid.append((c, best, euclid_nearest(c)))
        def exact_d(p):
            rm = (p[0] + c[0]) / 2
            return ((512 + rm) * (p[0] - c[0]) ** 2 / 256 + 4 * (p[1] - c[1]) ** 2
                    + (767 - rm) * (p[2] - c[2]) ** 2 / 256)
        ex = min(range(255), key=lambda i: (exact_d(FULL[i]), i))
        if ex != best and len(exact) < 2:
            exact.append((c, best, ex))
    for c, w, l, d in ties:
        print('{%s, %d},  // tie with %d at d = %d' % (hexc(c), w, l, d))
    for c, w, o in euclid:
        print('{%s, %d},  // Euclidean would give %d' % (hexc(c), w, o))
    for c, w, o in exact:
        print('{%s, %d},  // untruncated redmean would give %d' % (hexc(c), w, o))


if __name__ == '__main__':
    main()
