#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "script/simplex.h"

namespace {

// Expected values come from tests/support/simplex_reference.py, a separate
// model of the noise that rounds every intermediate result to single
// precision. They are compared for exact equality: the engine promises the
// same bits on every build.

TEST(SimplexPerm, IsAPermutationWithTheKnownEnds)
{
    std::vector<int> seen(256, 0);
    for (uint8_t v : simplex_perm)
        ++seen[v];
    EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](int n) { return n == 1; }));
    const uint8_t head[] = {151, 160, 137, 91, 90, 15, 131, 13};
    const uint8_t tail[] = {215, 61, 156, 180};
    EXPECT_TRUE(std::equal(std::begin(head), std::end(head), simplex_perm.begin()));
    EXPECT_TRUE(std::equal(std::begin(tail), std::end(tail), simplex_perm.end() - 4));
}

TEST(SimplexFloor, RoundsDownAndSaturatesOutsideTheIntegerRange)
{
    struct floor_case {
        float v;
        int32_t expected;
    };
    const floor_case cases[] = {
        {0.0f, 0},
        {-0.0f, 0},
        {0.5f, 0},
        {-0.5f, -1},
        {-1.0f, -1},
        {-1.25f, -2},
        {2.99f, 2},
        {-2147483648.0f, INT32_MIN},
        {2147483520.0f, 2147483520},
        {3.0e9f, INT32_MAX},
        {-3.0e9f, INT32_MIN},
        {INFINITY, INT32_MAX},
        {-INFINITY, INT32_MIN},
        {NAN, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.v);
        EXPECT_EQ(simplex_floor(c.v), c.expected);
    }
}

TEST(SimplexNoise, OneDimensionalValues)
{
    struct noise1_case {
        float x, expected;
    };
    // Integer points give 0; 65536.5 repeats 0.5, the table having period 256.
    const noise1_case cases[] = {
        {0.0f, 0.0f},
        {1.0f, 0.0f},
        {-1.0f, 0.0f},
        {7.0f, 0.0f},
        {-300.0f, 0.0f},
        {0.5f, 0.437431663f},
        {-0.5f, -0.187470704f},
        {0.25f, 0.599402666f},
        {0.300000012f, 0.63138485f},
        {-0.300000012f, -0.556561708f},
        {0.999000013f, -0.000394993258f},
        {-2.70000005f, -0.394039065f},
        {3.14159012f, -0.201428428f},
        {100.25f, 0.163417578f},
        {-1234.56702f, 0.488037795f},
        {65536.5f, 0.437431663f},
        {-0.00100000005f, -0.00315994653f},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.x);
        EXPECT_EQ(simplex_noise1d(c.x), c.expected);
    }
}

TEST(SimplexNoise, OneDimensionalStaysBelowOneInMagnitude)
{
    float largest = 0.0f;
    for (int n = -20000; n <= 20000; ++n) {
        const float v = simplex_noise1d(float(n) * 0.0137f);
        ASSERT_LT(std::fabs(v), 1.0f) << n;
        largest = std::max(largest, std::fabs(v));
    }
    // The sweep reaches well into the range, so the bound is not trivially met.
    EXPECT_GT(largest, 0.6f);
}

TEST(SimplexNoise, TwoDimensionalValues)
{
    struct noise2_case {
        float x, y, expected;
    };
    // The points with x == y sit on the cell diagonal (x0 == y0), where the
    // middle corner is (0, 1); either middle corner is at least sqrt(0.5) away
    // there, so the choice never changes the value.
    const noise2_case cases[] = {
        {0.0f, 0.0f, 0.0f},
        {1.0f, 2.0f, -0.152017191f},
        {-3.0f, 5.0f, -0.300349146f},
        {0.300000012f, 0.300000012f, -0.398045897f},
        {-1.70000005f, -1.70000005f, 0.0891246721f},
        {2.5f, 2.5f, -0.891018212f},
        {0.5f, -0.25f, 0.780836225f},
        {-3.20000005f, 4.69999981f, -0.0472896956f},
        {12.3400002f, -56.7799988f, 0.223738179f},
        {-0.100000001f, -0.899999976f, 0.813441336f},
        {0.899999976f, 0.100000001f, -0.010069536f},
        {1000.5f, -999.25f, 0.560926437f},
        {0.209999993f, 0.790000021f, -0.665046394f},
        {-1.94744122f, 10.0f, -0.177341372f},  // floor of x + s decided by the last bit of F2
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << ", " << c.y);
        EXPECT_EQ(simplex_noise2d(c.x, c.y), c.expected);
    }
}

TEST(SimplexNoise, ThreeDimensionalValues)
{
    struct noise3_case {
        float x, y, z, expected;
    };
    // The notes name the row of the corner-offset decision tree each point
    // takes; every row is reached. In the last five points two offsets are
    // equal and the other side of the tied comparison would change the value
    // (for three equal offsets the choice is never visible).
    const noise3_case cases[] = {
        {0.0f, 0.0f, 0.0f, 0.0f},  // branch 1, x0 == y0 == z0
        {1.0f, 2.0f, 3.0f, 0.0f},  // branch 1, x0 == y0 == z0
        {-4.0f, 0.0f, 2.0f, -0.107877731f},  // branch 5, y0 == z0
        {0.300000012f, 0.300000012f, 0.300000012f, 0.907173932f},  // branch 1, x0 == y0 == z0
        {-2.5999999f, -2.5999999f, -2.5999999f, 0.0f},  // branch 1, x0 == y0 == z0
        {0.400000006f, 0.100000001f, -0.200000003f, 0.331421047f},  // branch 3
        {0.400000006f, -0.200000003f, 0.100000001f, 0.398064435f},  // branch 6
        {0.100000001f, -0.200000003f, 0.400000006f, 0.629820347f},  // branch 5
        {-0.200000003f, 0.100000001f, 0.400000006f, 0.308006167f},  // branch 2
        {-0.200000003f, 0.400000006f, 0.100000001f, -0.268496066f},  // branch 1
        {0.100000001f, 0.400000006f, -0.200000003f, -0.129102618f},  // branch 4
        {0.300000012f, 0.300000012f, 0.100000001f, 0.576692581f},  // branch 1, x0 == y0
        {0.100000001f, 0.300000012f, 0.300000012f, 0.685079992f},  // branch 5, y0 == z0
        {0.300000012f, 0.100000001f, 0.300000012f, 0.855128944f},  // branch 2, x0 == z0
        {0.100000001f, 0.100000001f, 0.300000012f, 0.845937848f},  // branch 3, x0 == y0
        {0.300000012f, 0.100000001f, 0.100000001f, 0.809298396f},  // branch 1, y0 == z0
        {0.100000001f, 0.300000012f, 0.100000001f, 0.424945593f},  // branch 6, x0 == z0
        {-5.5f, 3.25f, -7.75f, 0.510773063f},  // branch 5
        {12.5f, -0.125f, 99.9000015f, 0.0424379706f},  // branch 2
        {-100.300003f, -200.600006f, -300.899994f, -0.190604478f},  // branch 5
        {-3.0f, -3.0f, -1.60000002f, -0.0555937886f},  // branch 3, x0 == y0
        {-3.0f, -1.60000002f, 1.39999998f, -0.676647723f},  // branch 1, y0 == z0
        {-3.0f, -2.5f, 1.0f, 0.00106720976f},  // branch 2, x0 == z0
        {-3.0f, -2.5f, 2.5f, -0.396967143f},  // branch 5, y0 == z0
        {-3.0f, -1.60000002f, -3.0f, 0.108649015f},  // branch 6, x0 == z0
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << ", " << c.y << ", " << c.z);
        EXPECT_EQ(simplex_noise3d(c.x, c.y, c.z), c.expected);
    }
}

TEST(SimplexNoise, GradientOfEachLowNibble)
{
    // With x = 1, y = 2, z = 4 every direction gives a distinct-enough sum.
    const float expected[16] = {3, 1, -1, -3, 5, 3, -3, -5, 6, 2, -2, -6, 3, 2, 1, -6};
    for (int h = 0; h < 16; ++h) {
        SCOPED_TRACE(h);
        EXPECT_EQ(simplex_grad3d(h, 1.0f, 2.0f, 4.0f), expected[h]);
        // Only the low 4 bits count.
        EXPECT_EQ(simplex_grad3d(h + 16 * 7, 1.0f, 2.0f, 4.0f), expected[h]);
    }
}

TEST(SimplexNoise, CoordinatesBeyondTheIntegerRangeStayDefined)
{
    // The lattice arithmetic must not overflow next to the 32-bit limits
    // (the sanitizer build checks it); lattice points there still give 0.
    EXPECT_EQ(simplex_noise1d(2147483520.0f), 0.0f);
    EXPECT_EQ(simplex_noise1d(2147483648.0f), 0.0f);
    EXPECT_EQ(simplex_noise1d(-2147483648.0f), 0.0f);
    EXPECT_TRUE(std::isfinite(simplex_noise2d(2.0e9f, 2.0e9f)));
    EXPECT_TRUE(std::isfinite(simplex_noise2d(-2.1e9f, 2.1e9f)));
    EXPECT_TRUE(std::isfinite(simplex_noise3d(2.0e9f, 2.0e9f, 2.0e9f)));
    EXPECT_TRUE(std::isfinite(simplex_noise3d(-2.1e9f, -2.1e9f, -2.1e9f)));
}

struct fractal_case {
    float frequency, amplitude, lacunarity, persistence;
    int32_t octaves;
    float x, y, z;
    float expected1d, expected2d, expected3d;
};

TEST(SimplexFractal, Values)
{
    const fractal_case cases[] = {
        {1.0f, 1.0f, 2.0f, 0.5f, 4, 0.300000012f, -1.20000005f, 2.70000005f, 0.411063731f, -0.101119667f, 0.116841845f},
        {0.00999999978f, 2.5f, 2.0f, 0.5f, 8, 123.400002f, -56.7000008f, 8.89999962f, 0.071336925f, -0.138466686f, 0.0399035178f},
        {0.5f, 3.0f, 1.89999998f, 0.600000024f, 3, -7.25f, 4.5f, -0.125f, 0.523841441f, 0.442766517f, 0.0084577566f},
        {2.0f, 0.75f, 3.0f, 0.25f, 1, 0.699999988f, 0.200000003f, -0.400000006f, 0.158187687f, 0.28284511f, 0.716661155f},
        {1.29999995f, 1.0f, 2.0999999f, 0.449999988f, 6, -19.5f, -3.29999995f, 40.0999985f, 0.333419979f, -0.105957896f, 0.110274307f},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.octaves);
        EXPECT_EQ(simplex_fractal1d(c.frequency, c.amplitude, c.lacunarity, c.persistence,
                                    c.octaves, c.x),
                  c.expected1d);
        EXPECT_EQ(simplex_fractal2d(c.frequency, c.amplitude, c.lacunarity, c.persistence,
                                    c.octaves, c.x, c.y),
                  c.expected2d);
        EXPECT_EQ(simplex_fractal3d(c.frequency, c.amplitude, c.lacunarity, c.persistence,
                                    c.octaves, c.x, c.y, c.z),
                  c.expected3d);
    }
}

TEST(SimplexFractal, OneOctaveIsTheNoiseAtTheScaledPoint)
{
    // The sum is divided by the amplitude again: (a * n) / a, which is n up to
    // the rounding of the product, and n exactly for a power of two.
    const float x = -3.7f, y = 1.9f, z = 0.45f, freq = 1.7f;
    for (float amp : {0.5f, 4.0f, -2.0f}) {
        SCOPED_TRACE(amp);
        EXPECT_EQ(simplex_fractal1d(freq, amp, 2.0f, 0.5f, 1, x), simplex_noise1d(x * freq));
        EXPECT_EQ(simplex_fractal2d(freq, amp, 2.0f, 0.5f, 1, x, y),
                  simplex_noise2d(x * freq, y * freq));
        EXPECT_EQ(simplex_fractal3d(freq, amp, 2.0f, 0.5f, 1, x, y, z),
                  simplex_noise3d(x * freq, y * freq, z * freq));
    }
    for (float amp : {3.0f, 0.7f}) {
        SCOPED_TRACE(amp);
        const float n1 = simplex_noise1d(x * freq);
        const float n3 = simplex_noise3d(x * freq, y * freq, z * freq);
        EXPECT_EQ(simplex_fractal1d(freq, amp, 2.0f, 0.5f, 1, x), (amp * n1) / amp);
        EXPECT_FLOAT_EQ(simplex_fractal1d(freq, amp, 2.0f, 0.5f, 1, x), n1);
        EXPECT_EQ(simplex_fractal3d(freq, amp, 2.0f, 0.5f, 1, x, y, z), (amp * n3) / amp);
        EXPECT_FLOAT_EQ(simplex_fractal3d(freq, amp, 2.0f, 0.5f, 1, x, y, z), n3);
    }
}

TEST(SimplexFractal, NoOctavesOrAZeroAmplitudeSumGivesNaN)
{
    for (int32_t octaves : {0, -1, INT32_MIN}) {
        SCOPED_TRACE(octaves);
        EXPECT_TRUE(std::isnan(simplex_fractal1d(1.0f, 1.0f, 2.0f, 0.5f, octaves, 0.3f)));
        EXPECT_TRUE(std::isnan(simplex_fractal2d(1.0f, 1.0f, 2.0f, 0.5f, octaves, 0.3f, 0.6f)));
        EXPECT_TRUE(
            std::isnan(simplex_fractal3d(1.0f, 1.0f, 2.0f, 0.5f, octaves, 0.3f, 0.6f, 0.9f)));
    }
    // Amplitudes 1 and -1 at the same frequency cancel in both sums: 0 / 0.
    EXPECT_TRUE(std::isnan(simplex_fractal1d(1.0f, 1.0f, 1.0f, -1.0f, 2, 0.3f)));
    EXPECT_TRUE(std::isnan(simplex_fractal3d(1.0f, 1.0f, 1.0f, -1.0f, 2, 0.3f, 0.6f, 0.9f)));
    EXPECT_TRUE(std::isnan(simplex_fractal1d(1.0f, 0.0f, 2.0f, 0.5f, 3, 0.3f)));
}

}  // namespace
