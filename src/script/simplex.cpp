/*
 * Computes noise by finding the lattice cell around a point, hashing each corner of the cell to a
 * gradient and summing the corners' contributions, which fade with distance. In two and three
 * dimensions the point is first skewed so that plain floors find the cell, and the offsets are
 * then measured in unskewed space. Corner coordinates wrap to 8 bits on their way into the
 * permutation table, so the lattice hashes repeat every 256 steps. The fractal functions share one
 * loop that samples the matching noise function once per octave. There is no mutable state, so
 * calls may come in any order.
 */
#include "script/simplex.h"

const std::array<uint8_t, 256> simplex_perm = {
    151, 160, 137, 91,  90,  15,  131, 13,  201, 95,  96,  53,  194, 233, 7,   225,
    140, 36,  103, 30,  69,  142, 8,   99,  37,  240, 21,  10,  23,  190, 6,   148,
    247, 120, 234, 75,  0,   26,  197, 62,  94,  252, 219, 203, 117, 35,  11,  32,
    57,  177, 33,  88,  237, 149, 56,  87,  174, 20,  125, 136, 171, 168, 68,  175,
    74,  165, 71,  134, 139, 48,  27,  166, 77,  146, 158, 231, 83,  111, 229, 122,
    60,  211, 133, 230, 220, 105, 92,  41,  55,  46,  245, 40,  244, 102, 143, 54,
    65,  25,  63,  161, 1,   216, 80,  73,  209, 76,  132, 187, 208, 89,  18,  169,
    200, 196, 135, 130, 116, 188, 159, 86,  164, 100, 109, 198, 173, 186, 3,   64,
    52,  217, 226, 250, 124, 123, 5,   202, 38,  147, 118, 126, 255, 82,  85,  212,
    207, 206, 59,  227, 47,  16,  58,  17,  182, 189, 28,  42,  223, 183, 170, 213,
    119, 248, 152, 2,   44,  154, 163, 70,  221, 153, 101, 155, 167, 43,  172, 9,
    129, 22,  39,  253, 19,  98,  108, 110, 79,  113, 224, 232, 178, 185, 112, 104,
    218, 246, 97,  228, 251, 34,  242, 193, 238, 210, 144, 12,  191, 179, 162, 241,
    81,  51,  145, 235, 249, 14,  239, 107, 49,  192, 214, 31,  181, 199, 106, 157,
    184, 84,  204, 176, 115, 121, 50,  45,  127, 4,   150, 254, 138, 236, 205, 93,
    222, 114, 67,  29,  24,  72,  243, 141, 128, 195, 78,  66,  215, 61,  156, 180,
};

namespace {

// The skew factors as single-precision values; F2 is (sqrt(3) - 1) / 2 as
// float arithmetic gives it (0.5f * (sqrtf(3) - 1)), one step below the
// correctly rounded value, and the noise field depends on that last bit.
constexpr float F2 = 0.36602539f;
constexpr float G2 = 0.21132487f;   // (3 - sqrt(3)) / 6
// Twice G2: the far corner lies two lattice steps away, and each step adds G2 to both offsets.
constexpr float G2x2 = 0.42264974f;
constexpr float F3 = 0.33333334f;   // 1 / 3
constexpr float G3 = 0.16666667f;   // 1 / 6
constexpr float G3x2 = 0.33333334f;
// Brings the peak near 1: halfway between two points with gradients 8 and -8, each corner gives
// 0.75^4 * 4 = 1.2656, and 2.5313 * 0.395 is about 1.
constexpr float scale1d = 0.395f;
// Compared with a squared distance, so a corner reaches sqrt(0.5), about 0.707.
constexpr float radius2d = 0.5f;
constexpr float scale2d = 45.23065f;
constexpr float radius3d = 0.6f;
constexpr float scale3d = 32.0f;

// Lattice coordinates are combined in unsigned arithmetic: only their low 8
// bits reach the table, and a wrap near the 32-bit limit must not be undefined.
uint32_t lattice(int32_t v)
{
    // Negative values wrap modulo 2^32, which keeps the low bits periodic: -1 selects entry 255,
    // just before entry 0.
    return static_cast<uint32_t>(v);
}

int P(uint32_t n)
{
    // The mask keeps nested sums inside the table: 255 + 1 wraps to entry 0, which holds 151.
    return simplex_perm[n & 255];
}

// t to the fourth power, as two squarings.
float pow4(float t)
{
    const float t2 = t * t;
    return t2 * t2;
}

float grad1d(int h, float d)
{
    // The low three bits give a slope of 1 to 8 and bit 3 its sign: h = 11 gives 1 + 3 = 4, then
    // -4.
    float g = 1.0f + static_cast<float>(h & 7);
    if (h & 8)
        g = -g;
    return g * d;
}

float grad2d(int h, float x, float y)
{
    const bool swap = (h & 0x3C) != 0;  // bits 2 to 5
    const float u = swap ? y : x;
    const float v = swap ? x : y;
    // For h = 5 the axes are swapped, bit 0 negates y and bit 1 is clear, giving -y + 2x.
    return ((h & 1) ? -u : u) + ((h & 2) ? -2.0f * v : 2.0f * v);
}

float corner1d(uint32_t index, float d)
{
    // Needs no cutoff while d lies within -1 to 1: t then stays at or above 0 and fades to 0 at
    // the neighbouring lattice point.
    const float t = 1.0f - d * d;
    return pow4(t) * grad1d(P(index), d);
}

float corner2d(int h, float x, float y)
{
    // The early return below is essential: the even power would turn a negative t into a positive
    // contribution that grows with distance.
    const float t = radius2d - x * x - y * y;
    if (t < 0.0f)
        return 0.0f;
    return pow4(t) * grad2d(h, x, y);
}

float corner3d(int h, float x, float y, float z)
{
    const float t = radius3d - x * x - y * y - z * z;
    if (t < 0.0f)
        return 0.0f;
    return pow4(t) * simplex_grad3d(h, x, y, z);
}

// (i + j) and (i + j + k) are formed in 64 bits so that large lattice
// coordinates cannot overflow; below the 32-bit limit the value is the same.
float lattice_sum(int64_t sum)
{
    return static_cast<float>(sum);
}

}  // namespace

// The first test is negated so that NaN enters it too; NaN then fails v < 0 and yields 0, while
// values that are too low yield INT32_MIN.
int32_t simplex_floor(float v)
{
    // Conversions outside the 32-bit range are undefined; saturate instead.
    if (!(v >= -2147483648.0f))
        return (v < 0.0f) ? INT32_MIN : 0;
    // INT32_MAX has no exact float, so the bound is 2^31, the first float that no longer fits.
    if (!(v < 2147483648.0f))
        return INT32_MAX;
    const int32_t i = static_cast<int32_t>(v);
    // -1.5 truncates to -1 and is below it, giving -2; -2.0 stays -2. INT32_MIN is never
    // decremented, since v cannot be below it here.
    return (v < static_cast<float>(i)) ? i - 1 : i;
}

float simplex_noise1d(float x)
{
    const int32_t i0 = simplex_floor(x);
    // Added after the unsigned conversion, because i0 may be INT32_MAX.
    const uint32_t i1 = lattice(i0) + 1;
    const float x0 = x - static_cast<float>(i0);
    const float x1 = x0 - 1.0f;
    const float n0 = corner1d(lattice(i0), x0);
    const float n1 = corner1d(i1, x1);
    return scale1d * (n0 + n1);
}

float simplex_noise2d(float x, float y)
{
    // Worked example: (1, 0.5) gives s = 0.549, so i = 1 and j = 1; t = 0.4226 then leaves x0 =
    // 0.4226 and y0 = -0.0774.
    const float s = (x + y) * F2;
    const int32_t i = simplex_floor(x + s);
    const int32_t j = simplex_floor(y + s);
    const float t = lattice_sum(int64_t(i) + j) * G2;
    const float x0 = x - (static_cast<float>(i) - t);
    const float y0 = y - (static_cast<float>(j) - t);

    // Which triangle of the skewed cell: equal offsets take the upper one.
    int i1 = 0, j1 = 1;
    if (x0 > y0) {
        i1 = 1;
        j1 = 0;
    }

    // A lattice step along one axis changes both unskewed offsets, hence G2 on x and y alike. In
    // the example above i1 = 1, giving x1 = -0.366 and y1 = 0.134.
    const float x1 = x0 - static_cast<float>(i1) + G2;
    const float y1 = y0 - static_cast<float>(j1) + G2;
    const float x2 = x0 - 1.0f + G2x2;
    const float y2 = y0 - 1.0f + G2x2;

    const uint32_t ui = lattice(i), uj = lattice(j);
    // Hashes depend only on the corner's lattice coordinates, so neighbouring cells agree on the
    // gradient of a shared corner. The lookup order, y inside x, is part of the noise pattern.
    const int h0 = P(ui + P(uj));
    const int h1 = P(ui + i1 + P(uj + j1));
    const int h2 = P(ui + 1 + P(uj + 1));

    const float n0 = corner2d(h0, x0, y0);
    const float n1 = corner2d(h1, x1, y1);
    const float n2 = corner2d(h2, x2, y2);
    return scale2d * (n0 + n1 + n2);
}

float simplex_grad3d(int32_t hash, float x, float y, float z)
{
    const int h = hash & 15;
    const float u = (h < 8) ? x : y;
    // Picks one of 12 edge directions, such as x + y for 0; 12 to 15 repeat those of 0, 9, 1 and
    // 11, so that four bits suffice without a modulo.
    const float v = (h < 4) ? y : ((h == 12 || h == 14) ? x : z);
    return ((h & 1) ? -u : u) + ((h & 2) ? -v : v);
}

float simplex_noise3d(float x, float y, float z)
{
    const float s = (x + y + z) * F3;
    const int32_t i = simplex_floor(x + s);
    const int32_t j = simplex_floor(y + s);
    const int32_t k = simplex_floor(z + s);
    const float t = lattice_sum(int64_t(i) + j + k) * G3;
    const float x0 = x - (static_cast<float>(i) - t);
    const float y0 = y - (static_cast<float>(j) - t);
    const float z0 = z - (static_cast<float>(k) - t);

    // The second and third corners of the tetrahedron; the comparisons decide ties.
    int i1, j1, k1, i2, j2, k2;
    // The path from the first corner to the last steps along the axis with the largest offset
    // first, then the middle one. Offsets (0.1, 0.3, 0.2) step along y, then z: (0,1,0), then
    // (0,1,1).
    if (x0 >= y0) {
        if (y0 >= z0) {
            i1 = 1, j1 = 0, k1 = 0, i2 = 1, j2 = 1, k2 = 0;
        } else if (x0 >= z0) {
            i1 = 1, j1 = 0, k1 = 0, i2 = 1, j2 = 0, k2 = 1;
        } else {
            i1 = 0, j1 = 0, k1 = 1, i2 = 1, j2 = 0, k2 = 1;
        }
    } else {
        if (y0 < z0) {
            i1 = 0, j1 = 0, k1 = 1, i2 = 0, j2 = 1, k2 = 1;
        } else if (x0 < z0) {
            i1 = 0, j1 = 1, k1 = 0, i2 = 0, j2 = 1, k2 = 1;
        } else {
            i1 = 0, j1 = 1, k1 = 0, i2 = 1, j2 = 1, k2 = 0;
        }
    }

    const float x1 = x0 - static_cast<float>(i1) + G3;
    const float y1 = y0 - static_cast<float>(j1) + G3;
    const float z1 = z0 - static_cast<float>(k1) + G3;
    const float x2 = x0 - static_cast<float>(i2) + G3x2;
    const float y2 = y0 - static_cast<float>(j2) + G3x2;
    const float z2 = z0 - static_cast<float>(k2) + G3x2;
    // The last corner is three steps away, and 3 * G3 is 0.5.
    const float x3 = x0 - 1.0f + 0.5f;
    const float y3 = y0 - 1.0f + 0.5f;
    const float z3 = z0 - 1.0f + 0.5f;

    const uint32_t ui = lattice(i), uj = lattice(j), uk = lattice(k);
    const int h0 = P(ui + P(uj + P(uk)));
    // The steps are added at the same nesting level as their coordinate, so this corner hashes as
    // it would from any other cell that touches it.
    const int h1 = P(ui + i1 + P(uj + j1 + P(uk + k1)));
    const int h2 = P(ui + i2 + P(uj + j2 + P(uk + k2)));
    const int h3 = P(ui + 1 + P(uj + 1 + P(uk + 1)));

    const float n0 = corner3d(h0, x0, y0, z0);
    const float n1 = corner3d(h1, x1, y1, z1);
    const float n2 = corner3d(h2, x2, y2, z2);
    const float n3 = corner3d(h3, x3, y3, z3);
    return scale3d * (n0 + n1 + n2 + n3);
}

// The three fractal sums share their bookkeeping; only the sample differs.
namespace {

// With amplitude 1, persistence 0.5 and three octaves the weights are 1, 0.5 and 0.25, and the sum
// is divided by 1.75.
template <typename Sample>
float fractal(float frequency, float amplitude, float lacunarity, float persistence,
              int32_t octaves, Sample sample)
{
    float output = 0.0f;
    float denom = 0.0f;
    float f = frequency;
    float a = amplitude;
    // A negative count runs no octave rather than wrapping through four
    // billion of them.
    for (int32_t octave = 0; octave < octaves; ++octave) {
        output += a * sample(f);
        denom += a;
        f *= lacunarity;
        a *= persistence;
    }
    // A common factor in the weights cancels here, so amplitude barely affects the result beyond
    // rounding. Weights that sum to zero, as with amplitude 0, divide by zero.
    return output / denom;
}

}  // namespace

float simplex_fractal1d(float frequency, float amplitude, float lacunarity, float persistence,
                        int32_t octaves, float x)
{
    // Frequency scales the coordinate itself, so octaves spread out from the origin; an offset
    // meant to be fixed in noise space must allow for that.
    return fractal(frequency, amplitude, lacunarity, persistence, octaves,
                   [=](float f) { return simplex_noise1d(x * f); });
}

float simplex_fractal2d(float frequency, float amplitude, float lacunarity, float persistence,
                        int32_t octaves, float x, float y)
{
    return fractal(frequency, amplitude, lacunarity, persistence, octaves,
                   [=](float f) { return simplex_noise2d(x * f, y * f); });
}

float simplex_fractal3d(float frequency, float amplitude, float lacunarity, float persistence,
                        int32_t octaves, float x, float y, float z)
{
    return fractal(frequency, amplitude, lacunarity, persistence, octaves,
                   [=](float f) { return simplex_noise3d(x * f, y * f, z * f); });
}
