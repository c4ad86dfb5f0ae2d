#!/usr/bin/env python3
"""Independent model of the script library's timing curves, moves and
shakes, for the expected values in tests/test_boot_moves.cpp.

- Bezier curves are evaluated in Bernstein form and solved for x by plain
  bisection to full double precision (no Newton step, no tolerance), so the
  library's solver, which stops within 1e-6 in x, is checked against the
  exact curve.
- Outside 0..1 the curve goes on along its end tangents.
- Piecewise-linear curves interpolate between equally spaced points.
- Shakes: Lua 5.4's generator (xoshiro256**, seeded as math.randomseed(n)
  seeds it) gives the two seeds; the noise is the model in
  simplex_reference.py (float32 arithmetic); each sample is the change of
  the noise offset since the previous one.

Run: /usr/bin/python3 tests/support/timing_reference.py  (prints C++ table rows)
"""
import math
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from simplex_reference import noise1  # noqa: E402


def f32(v):
    return struct.unpack('<f', struct.pack('<f', v))[0]


# --- Bezier -------------------------------------------------------------

def bernstein(t, a, b):
    """One coordinate of the curve from 0 through a, b to 1."""
    s = 1.0 - t
    return 3.0 * s * s * t * a + 3.0 * s * t * t * b + t * t * t


def solve_t(x, x1, x2):
    lo, hi = 0.0, 1.0
    for _ in range(200):
        mid = (lo + hi) / 2.0
        if bernstein(mid, x1, x2) < x:
            lo = mid
        else:
            hi = mid
    return (lo + hi) / 2.0


def bezier(x1, y1, x2, y2, p):
    if x1 == y1 and x2 == y2:
        return p
    if p == 0.0:
        return 0.0
    if p == 1.0:
        return 1.0
    if p < 0.0:
        # The tangent at the start points at the first control point (or,
        # when that lies on the start, at the second).
        if x1 > 0.0:
            return p * y1 / x1
        if y1 == 0.0 and x2 > 0.0:
            return p * y2 / x2
        return 0.0
    if p > 1.0:
        if x2 < 1.0:
            return (p - 1.0) * (y2 - 1.0) / (x2 - 1.0) + 1.0
        if y2 == 1.0 and x1 < 1.0:
            return (p - 1.0) * (y1 - 1.0) / (x1 - 1.0) + 1.0
        return 1.0
    return bernstein(solve_t(p, x1, x2), y1, y2)


NAMED = {
    'ease': (0.25, 0.1, 0.25, 1.0),
    'ease-in': (0.42, 0.0, 1.0, 1.0),
    'ease-out': (0.0, 0.0, 0.58, 1.0),
    'ease-in-out': (0.42, 0.0, 0.58, 1.0),
}


def linear(points, p):
    n = len(points)
    if n == 0:
        return 0.0
    if n == 1:
        return points[0]
    if p < 0:
        return points[0]
    if p > 1:
        return points[-1]
    # The segment that holds p, each segment 1 / (n - 1) long.
    pos = p * (n - 1)
    seg = min(int(math.floor(pos)), n - 2)
    frac = pos - seg
    return points[seg] * (1.0 - frac) + points[seg + 1] * frac


# --- Lua 5.4's math.random ------------------------------------------------

MASK = (1 << 64) - 1


def rotl(x, n):
    return ((x << n) | (x >> (64 - n))) & MASK


class LuaRandom:
    def __init__(self, seed):
        self.s = [seed & MASK, 0xff, 0, 0]
        for _ in range(16):
            self.next()

    def next(self):
        s = self.s
        result = (rotl((s[1] * 5) & MASK, 7) * 9) & MASK
        t = (s[1] << 17) & MASK
        s[2] ^= s[0]
        s[3] ^= s[1]
        s[1] ^= s[2]
        s[0] ^= s[3]
        s[2] ^= t
        s[3] = rotl(s[3], 45)
        return result

    def random(self):
        return (self.next() >> 11) * (0.5 ** 53)


class Shake:
    def __init__(self, rng, xa, ya, xf, yf):
        self.xa, self.ya, self.xf, self.yf = xa, ya, xf, yf
        self.seed_x = rng.random() * 2048.0 - 1024.0
        self.seed_y = rng.random() * 2048.0 - 1024.0
        self.last_x = self.last_y = 0.0

    def sample(self, time):
        ox = self.xa * noise1(f32(time * self.xf * 0.001 + self.seed_x))
        oy = self.ya * noise1(f32(time * self.yf * 0.001 + self.seed_y))
        dx, dy = ox - self.last_x, oy - self.last_y
        self.last_x, self.last_y = ox, oy
        return dx, dy


def lit(v):
    return repr(float(v))


def main():
    # Within 0..1 a Bezier value comes from the library's solver, which
    # stops within 1e-6 in x; everywhere else the value is a formula.
    print('// timing curves: {expression, value, tolerance}')
    def row(expr, value, solved):
        print('    {"%s", %s, %s},' % (expr, lit(value), '1e-5' if solved else '1e-12'))
    for name in ('ease', 'ease-in', 'ease-out', 'ease-in-out'):
        for p in (-0.5, 0.0, 0.1, 0.25, 0.5, 0.75, 0.9, 1.0, 1.1, 2.0):
            row("QLTimingFunction('%s')(%s)" % (name, p), bezier(*NAMED[name], p), 0 < p < 1)
    custom = [(0.1, 0.7, 0.2, 0.9), (0.6, 0.2, 0.9, 0.4), (0.0, 0.5, 1.0, 0.5),
              (0.3, 0.0, 1.0, 0.6)]
    for c in custom:
        for p in (-1.0, 0.3, 0.6, 1.5):
            args = ', '.join(str(v) for v in c)
            row('QLCubicBezier(%s)(%s)' % (args, p), bezier(*c, p), 0 < p < 1)
    for points in ([0, 10, 0], [0.0, 1.0], [2, 4, 8, 16], [5, -5]):
        for p in (-0.5, 0.0, 0.1, 0.25, 1 / 3, 0.5, 0.75, 0.9, 1.0, 1.5):
            pts = ', '.join(str(v) for v in points)
            row('QLLinear({%s})(%r)' % (pts, p), linear(points, p), False)

    print('// a 1000 ms move of 100 px with "ease-in", first updated at 1100 ms')
    print('    %s' % lit(100.0 * bezier(*NAMED['ease-in'], 1.1)))
    print('// an "ease" move of 0..200 px over 400 ms at 100, 200, 300 ms')
    print('    %s' % ', '.join(lit(200.0 * bezier(*NAMED['ease'], t / 400.0)) for t in (100, 200, 300)))

    print('// math.randomseed(42); QLSimplexShake(3, 2, 5, 7) sampled at 0, 16, 100, 250, 1000 ms')
    shake = Shake(LuaRandom(42), 3.0, 2.0, 5.0, 7.0)
    print('//   seeds %s %s' % (lit(shake.seed_x), lit(shake.seed_y)))
    for t in (0, 16, 100, 250, 1000):
        dx, dy = shake.sample(t)
        print('    {%d, %s, %s},' % (t, lit(dx), lit(dy)))


if __name__ == '__main__':
    main()
