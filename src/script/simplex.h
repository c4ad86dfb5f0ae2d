// Gradient (simplex) noise in one, two and three dimensions, and fractal sums
// of it over octaves. Everything is single precision and evaluated in a fixed
// order, so a game sees the same values on every build.
#pragma once

#include <array>
#include <cstdint>

// The permutation of 0..255 of the improved Perlin noise reference (2002).
extern const std::array<uint8_t, 256> simplex_perm;

// Floor to a 32-bit integer: truncation toward zero, minus 1 when v lies below.
// Values whose floor does not fit saturate, NaN gives 0.
int32_t simplex_floor(float v);

float simplex_noise1d(float x);
float simplex_noise2d(float x, float y);
float simplex_noise3d(float x, float y, float z);

// The 3-D gradient of a corner, from the low 4 bits of hash.
float simplex_grad3d(int32_t hash, float x, float y, float z);

// Sums of octaves noise samples, frequency multiplied by lacunarity and
// amplitude by persistence from one octave to the next, divided by the sum of
// the amplitudes. No octaves (or a negative count) gives 0 / 0, a NaN.
float simplex_fractal1d(float frequency, float amplitude, float lacunarity, float persistence,
                        int32_t octaves, float x);
float simplex_fractal2d(float frequency, float amplitude, float lacunarity, float persistence,
                        int32_t octaves, float x, float y);
float simplex_fractal3d(float frequency, float amplitude, float lacunarity, float persistence,
                        int32_t octaves, float x, float y, float z);
