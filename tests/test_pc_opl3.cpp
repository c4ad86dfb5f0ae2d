#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "pc/pc_opl3_synth.h"

// The OPL3's sound, measured on the chip model's own output.

namespace {

constexpr double RATE = PC_OPL3_RATE;
constexpr int FULL = 4096;  // one operator at full level

struct chip {
    std::unique_ptr<pc_opl3_chip> c = std::make_unique<pc_opl3_chip>();
    explicit chip(bool opl3_chip = true, bool opl3_mode = true)
    {
        pc_opl3_reset(c.get(), opl3_chip);
        if (opl3_mode)
            w(0x105, 0x01);
    }
    void w(uint16_t reg, uint8_t value) { pc_opl3_write(c.get(), reg, value); }
    // Left and right, interleaved.
    std::vector<int16_t> render(size_t frames)
    {
        std::vector<int16_t> out(2 * frames);
        pc_opl3_render(c.get(), out.data(), frames);
        return out;
    }
    std::vector<int> left(size_t frames) { return side(render(frames), 0); }
    static std::vector<int> side(const std::vector<int16_t> &stereo, int which)
    {
        std::vector<int> out(stereo.size() / 2);
        for (size_t i = 0; i < out.size(); i++)
            out[i] = stereo[2 * i + static_cast<size_t>(which)];
        return out;
    }
};

// Register offsets of the two operators of channels 0-8 within a bank.
constexpr uint8_t MOD[9] = {0x00, 0x01, 0x02, 0x08, 0x09, 0x0a, 0x10, 0x11, 0x12};
constexpr uint8_t CAR[9] = {0x03, 0x04, 0x05, 0x0b, 0x0c, 0x0d, 0x13, 0x14, 0x15};

struct op_setup {
    uint8_t r20 = 0x21;  // EG type (sustain held), multiplier 1
    uint8_t r40 = 0x00;  // full level
    uint8_t r60 = 0xf0;  // instant attack, no decay
    uint8_t r80 = 0x0f;  // sustain at full, fast release
    uint8_t re0 = 0x00;  // sine
};

// An operator that never sounds: attack rate 0.
const op_setup QUIET = {.r20 = 0x01, .r40 = 0x3f, .r60 = 0x00, .r80 = 0x0f, .re0 = 0};

void set_op(chip &k, int bank, uint8_t offset, const op_setup &o)
{
    uint16_t base = static_cast<uint16_t>(bank << 8);
    k.w(base | (0x20 + offset), o.r20);
    k.w(base | (0x40 + offset), o.r40);
    k.w(base | (0x60 + offset), o.r60);
    k.w(base | (0x80 + offset), o.r80);
    k.w(base | (0xe0 + offset), o.re0);
}

void key_on(chip &k, int ch, uint16_t fnum, uint8_t block, bool on = true)
{
    uint16_t base = static_cast<uint16_t>((ch / 9) << 8);
    int c = ch % 9;
    k.w(base | (0xa0 + c), static_cast<uint8_t>(fnum));
    k.w(base | (0xb0 + c), static_cast<uint8_t>((on ? 0x20 : 0) | (block << 2) | (fnum >> 8)));
}

// Channel ch as one carrier alone: additive connection, both outputs, the
// modulator silent.
void single_carrier(chip &k, int ch, const op_setup &carrier, uint8_t c0 = 0x31)
{
    int bank = ch / 9, c = ch % 9;
    set_op(k, bank, MOD[c], QUIET);
    set_op(k, bank, CAR[c], carrier);
    k.w(static_cast<uint16_t>((bank << 8) | (0xc0 + c)), c0);
}

double frequency_of(const std::vector<int> &x)
{
    // Rising zero crossings, placed between the samples by interpolation.
    std::vector<double> at;
    for (size_t i = 1; i < x.size(); i++)
        if (x[i - 1] < 0 && x[i] >= 0)
            at.push_back(static_cast<double>(i - 1) + x[i - 1] / static_cast<double>(x[i - 1] - x[i]));
    if (at.size() < 2)
        return 0;
    return static_cast<double>(at.size() - 1) / (at.back() - at.front()) * RATE;
}

double rms(const std::vector<int> &x, size_t from = 0, size_t to = SIZE_MAX)
{
    to = std::min(to, x.size());
    double sum = 0;
    for (size_t i = from; i < to; i++)
        sum += static_cast<double>(x[i]) * x[i];
    return std::sqrt(sum / static_cast<double>(to - from));
}

double db(double ratio)
{
    return 20 * std::log10(ratio);
}

// The magnitude of the f-Hz component over a whole number of its cycles.
double component(const std::vector<int> &x, double f)
{
    double re = 0, im = 0;
    size_t n = static_cast<size_t>(std::floor(x.size() * f / RATE) * RATE / f);
    for (size_t i = 0; i < n; i++) {
        double ph = 2 * M_PI * f * static_cast<double>(i) / RATE;
        re += x[i] * std::cos(ph);
        im += x[i] * std::sin(ph);
    }
    return 2 * std::sqrt(re * re + im * im) / static_cast<double>(n);
}

bool all_zero(const std::vector<int> &x, size_t from = 0, size_t to = SIZE_MAX)
{
    to = std::min(to, x.size());
    return std::all_of(x.begin() + static_cast<long>(from), x.begin() + static_cast<long>(to),
                       [](int v) { return v == 0; });
}

// ---- Pitch ------------------------------------------------------------------------

TEST(PcOpl3Pitch, SineFollowsFNumberBlockAndMultiplier)
{
    struct {
        uint16_t fnum;
        uint8_t block, mult;
        double mult_value;
    } cases[] = {
        {0x241, 4, 1, 1},   {0x100, 1, 1, 1},   {0x3ff, 2, 1, 1},  {0x1a5, 6, 1, 1},
        {0x2ae, 7, 1, 1},   {0x3ff, 7, 1, 1},   {0x001, 7, 1, 1},  {0x155, 5, 2, 2},
        {0x200, 3, 0, 0.5}, {0x180, 4, 15, 15}, {0x0c8, 3, 10, 10}, {0x0c8, 3, 11, 10},
        {0x0c8, 3, 12, 12}, {0x0c8, 3, 7, 7},
    };
    for (const auto &c : cases) {
        chip k;
        single_carrier(k, 0, {.r20 = static_cast<uint8_t>(0x20 | c.mult)});
        key_on(k, 0, c.fnum, c.block);
        double expected = c.fnum * RATE / std::pow(2.0, 20 - c.block) * c.mult_value;
        // At least 40 cycles.
        size_t frames = static_cast<size_t>(std::max(2.0, 40 / expected) * RATE);
        double f = frequency_of(k.left(frames));
        EXPECT_NEAR(f, expected, expected * 0.001)
            << "fnum " << c.fnum << " block " << int(c.block) << " mult " << int(c.mult);
    }
}

// ---- Levels -----------------------------------------------------------------------

TEST(PcOpl3Level, EachTotalLevelStepIsThreeQuartersOfADecibel)
{
    auto level_of = [](uint8_t tl, uint8_t ksl_bits = 0, uint8_t block = 4) {
        chip k;
        single_carrier(k, 0, {.r40 = static_cast<uint8_t>(ksl_bits | tl)});
        key_on(k, 0, 0x200, block);
        return rms(k.left(PC_OPL3_RATE));
    };
    double full = level_of(0);
    EXPECT_NEAR(full, FULL / std::sqrt(2.0), FULL * 0.01);
    for (uint8_t tl : {1, 2, 3, 4, 8, 16, 24, 32, 48}) {
        double down = -db(level_of(tl) / full);
        EXPECT_NEAR(down, 0.75 * tl, 0.02 + 0.005 * tl) << "TL " << int(tl);
    }
}

// Key-scale level: at block 7 with F-number 0x200 the chip's table gives
// 18 dB at 6 dB an octave (9 at 3, 4.5 at 1.5), 6 dB less each block down.
TEST(PcOpl3Level, KeyScaleLevelFollowsTheTable)
{
    struct {
        uint8_t ksl_bits, block;
        double down_db;
    } cases[] = {
        {0xc0, 7, 18.0}, {0x40, 7, 9.0}, {0x80, 7, 4.5}, {0xc0, 6, 12.0},
        {0xc0, 5, 6.0},  {0xc0, 4, 0.0}, {0x00, 7, 0.0}, {0x40, 5, 3.0},
    };
    auto level = [](uint8_t bits, uint8_t block) {
        chip k;
        single_carrier(k, 0, {.r40 = bits});
        key_on(k, 0, 0x200, block);
        return rms(k.left(PC_OPL3_RATE / 2));
    };
    for (const auto &c : cases) {
        double down = -db(level(c.ksl_bits, c.block) / level(0, c.block));
        EXPECT_NEAR(down, c.down_db, 0.05 + c.down_db * 0.01)
            << "KSL " << int(c.ksl_bits >> 6) << " block " << int(c.block);
    }
}

// ---- Envelope ---------------------------------------------------------------------

// The published times at rate value 1 without key scaling: attack from
// silence to full level 2,826.24 ms, decay and release over 96 dB 39,280.64
// ms; each rate step up halves them, and the key-scale offset's low two bits
// scale them by 4 / (4 + bits).
double table_ms(double at_rate_4, int rate)
{
    return at_rate_4 * 4.0 / (4 + (rate & 3)) / std::pow(2.0, (rate >> 2) - 1);
}

int key_scale(uint16_t fnum, uint8_t block, bool ksr)
{
    int v = block * 2 + ((fnum >> 9) & 1);
    return ksr ? v : v >> 2;
}

// The square wave shows the envelope directly: every sample is its level.
size_t first(const std::vector<int> &x, size_t from, bool (*when)(int))
{
    for (size_t i = from; i < x.size(); i++)
        if (when(std::abs(x[i])))
            return i;
    return SIZE_MAX;
}

struct envelope_case {
    uint8_t value;  // AR, DR or RR
    bool ksr;
    uint16_t fnum;
    uint8_t block;
};

const envelope_case ENVELOPE_CASES[] = {
    {4, false, 0x200, 4}, {7, false, 0x200, 4}, {4, true, 0x200, 4},  {10, false, 0x100, 0},
    {2, true, 0x3ff, 7},  {6, false, 0x3ff, 7}, {8, true, 0x200, 4},  {12, false, 0x100, 1},
    {3, true, 0x150, 2},  {1, false, 0x100, 3},
};

TEST(PcOpl3Envelope, AttackTakesThePublishedTime)
{
    for (const envelope_case &c : ENVELOPE_CASES) {
        int rate = std::min(63, c.value * 4 + key_scale(c.fnum, c.block, c.ksr));
        double ms = table_ms(2826.24, rate);
        chip k;
        single_carrier(k, 0, {.r20 = static_cast<uint8_t>(0x21 | (c.ksr ? 0x10 : 0)),
                              .r60 = static_cast<uint8_t>(c.value << 4), .re0 = 6});
        key_on(k, 0, c.fnum, c.block);
        std::vector<int> x = k.left(static_cast<size_t>(ms * 1.2 * RATE / 1000) + 100);
        size_t full = first(x, 0, [](int v) { return v == FULL; });
        ASSERT_NE(full, SIZE_MAX) << "AR " << int(c.value);
        EXPECT_NEAR(full * 1000.0 / RATE, ms, ms * 0.02 + 0.05) << "AR " << int(c.value)
                                                                << " rate " << rate;
        // Rising all the way.
        for (size_t i = 1; i <= full; i++)
            ASSERT_GE(std::abs(x[i]), std::abs(x[i - 1])) << "AR " << int(c.value) << " at " << i;
    }
}

// Below 16 the square is 48.2 dB (257 steps of 3/16 dB) under full level.
bool below_48_db(int v)
{
    return v < 16;
}

TEST(PcOpl3Envelope, DecayTakesThePublishedTime)
{
    for (const envelope_case &c : ENVELOPE_CASES) {
        int rate = std::min(63, c.value * 4 + key_scale(c.fnum, c.block, c.ksr));
        double ms = table_ms(39280.64, rate) * 257 / 512;
        chip k;
        // Sustain level 15 (93 dB) lies below the point measured.
        single_carrier(k, 0, {.r20 = static_cast<uint8_t>(0x21 | (c.ksr ? 0x10 : 0)),
                              .r60 = static_cast<uint8_t>(0xf0 | c.value), .r80 = 0xf0, .re0 = 6});
        key_on(k, 0, c.fnum, c.block);
        std::vector<int> x = k.left(static_cast<size_t>(ms * 1.2 * RATE / 1000) + 100);
        EXPECT_EQ(std::abs(x[0]), FULL);
        size_t low = first(x, 0, below_48_db);
        ASSERT_NE(low, SIZE_MAX) << "DR " << int(c.value);
        EXPECT_NEAR(low * 1000.0 / RATE, ms, ms * 0.02 + 0.05) << "DR " << int(c.value)
                                                               << " rate " << rate;
    }
}

TEST(PcOpl3Envelope, ReleaseTakesThePublishedTimeAfterKeyOff)
{
    for (const envelope_case &c : ENVELOPE_CASES) {
        int rate = std::min(63, c.value * 4 + key_scale(c.fnum, c.block, c.ksr));
        double ms = table_ms(39280.64, rate) * 257 / 512;
        chip k;
        single_carrier(k, 0, {.r20 = static_cast<uint8_t>(0x21 | (c.ksr ? 0x10 : 0)),
                              .r80 = static_cast<uint8_t>(c.value), .re0 = 6});
        key_on(k, 0, c.fnum, c.block);
        std::vector<int> held = k.left(1000);
        EXPECT_EQ(std::abs(held.back()), FULL);  // sustained while the key is on
        key_on(k, 0, c.fnum, c.block, false);
        std::vector<int> x = k.left(static_cast<size_t>(ms * 1.2 * RATE / 1000) + 100);
        size_t low = first(x, 0, below_48_db);
        ASSERT_NE(low, SIZE_MAX) << "RR " << int(c.value);
        EXPECT_NEAR(low * 1000.0 / RATE, ms, ms * 0.02 + 0.05) << "RR " << int(c.value)
                                                               << " rate " << rate;
    }
}

// The key-scale offset picks F-number bit 9, or bit 8 with note select.
TEST(PcOpl3Envelope, NoteSelectChoosesTheFNumberBitOfTheKeyScaleRate)
{
    auto decay_frames = [](bool nts, uint16_t fnum) {
        chip k;
        k.w(0x08, nts ? 0x40 : 0x00);
        single_carrier(k, 0, {.r20 = 0x31, .r60 = 0xf6, .r80 = 0xf0, .re0 = 6});
        key_on(k, 0, fnum, 2);
        return first(k.left(PC_OPL3_RATE * 3), 0, below_48_db);
    };
    // F-number 0x100: bit 8 set, bit 9 clear.
    size_t without = decay_frames(false, 0x100), with = decay_frames(true, 0x100);
    double ratio = static_cast<double>(without) / static_cast<double>(with);
    // Rate 6 x 4 + 4 against 6 x 4 + 5: 5/4 faster.
    EXPECT_NEAR(ratio, 5.0 / 4.0, 0.02);
    EXPECT_EQ(decay_frames(false, 0x200), decay_frames(true, 0x300));
}

TEST(PcOpl3Envelope, SustainHeldOrReleasedByTheEnvelopeType)
{
    for (bool hold : {true, false}) {
        chip k;
        // Decay to sustain level 2 (6 dB), release rate 6.
        single_carrier(k, 0, {.r20 = static_cast<uint8_t>(hold ? 0x21 : 0x01), .r60 = 0xf8,
                              .r80 = 0x26, .re0 = 6});
        key_on(k, 0, 0x200, 4);
        std::vector<int> x = k.left(PC_OPL3_RATE);
        // 6 dB under full: 32 steps, a level of 2,048.
        size_t at_sustain = first(x, 0, [](int v) { return v <= 2048; });
        ASSERT_NE(at_sustain, SIZE_MAX);
        if (hold) {
            EXPECT_EQ(std::abs(x.back()), 2048);
        } else {
            EXPECT_LT(std::abs(x.back()), 2048 / 4);
        }
    }
}

TEST(PcOpl3Envelope, KeyOffReleasesToSilence)
{
    chip k;
    single_carrier(k, 0, {.r80 = 0x0a});
    key_on(k, 0, 0x241, 4);
    EXPECT_FALSE(pc_opl3_silent(k.c.get()));
    EXPECT_GT(rms(k.left(2000)), 1000);
    key_on(k, 0, 0x241, 4, false);
    // Rate 40: 96 dB in 77 ms.
    std::vector<int> x = k.left(PC_OPL3_RATE / 5);
    EXPECT_FALSE(all_zero(x, 0, 100));
    EXPECT_TRUE(all_zero(x, PC_OPL3_RATE / 10));
    EXPECT_TRUE(pc_opl3_silent(k.c.get()));

    // Release rate 0: the note never ends.
    chip held;
    single_carrier(held, 0, {.r80 = 0x00});
    key_on(held, 0, 0x241, 4);
    held.left(100);
    key_on(held, 0, 0x241, 4, false);
    EXPECT_GT(rms(held.left(PC_OPL3_RATE)), 1000);
    EXPECT_FALSE(pc_opl3_silent(held.c.get()));
}

TEST(PcOpl3Envelope, AttackRateZeroNeverSounds)
{
    chip k;
    single_carrier(k, 0, {.r60 = 0x0f});
    key_on(k, 0, 0x241, 4);
    EXPECT_TRUE(all_zero(k.left(PC_OPL3_RATE)));
}

// ---- Waveforms --------------------------------------------------------------------

// F-number 0x200 at block 2 with multiplier 1: exactly 512 samples a cycle.
std::vector<int> one_cycle(uint8_t wave, bool opl3_mode = true, bool wse = false)
{
    chip k(true, opl3_mode);
    if (wse)
        k.w(0x01, 0x20);
    single_carrier(k, 0, {.re0 = wave});
    key_on(k, 0, 0x200, 2);
    return k.left(512);
}

bool positive(const std::vector<int> &x, size_t from, size_t to)
{
    for (size_t i = from; i < to; i++)
        if (x[i] <= 0)
            return false;
    return true;
}

bool negative(const std::vector<int> &x, size_t from, size_t to)
{
    for (size_t i = from; i < to; i++)
        if (x[i] >= 0)
            return false;
    return true;
}

TEST(PcOpl3Wave, TheEightWaveformsByTheirShape)
{
    std::vector<int> sine = one_cycle(0);
    EXPECT_TRUE(positive(sine, 0, 256));
    EXPECT_TRUE(negative(sine, 256, 512));
    EXPECT_NEAR(sine[128], FULL, 20);
    EXPECT_NEAR(sine[384], -FULL, 20);
    EXPECT_NEAR(sine[64], FULL * std::sin(M_PI / 4), 40);

    std::vector<int> half = one_cycle(1);
    EXPECT_TRUE(positive(half, 0, 256));
    EXPECT_TRUE(all_zero(half, 256, 512));  // the silent half
    EXPECT_EQ(half[100], sine[100]);

    std::vector<int> absolute = one_cycle(2);
    EXPECT_TRUE(positive(absolute, 0, 512));
    for (size_t i = 0; i < 256; i++)
        ASSERT_EQ(absolute[i + 256], absolute[i]) << i;

    std::vector<int> pulse = one_cycle(3);  // the rising quarter of each half
    EXPECT_TRUE(positive(pulse, 0, 128));
    EXPECT_TRUE(all_zero(pulse, 128, 256));
    EXPECT_TRUE(positive(pulse, 256, 384));
    EXPECT_TRUE(all_zero(pulse, 384, 512));
    for (size_t i = 1; i < 128; i++)
        ASSERT_GE(pulse[i], pulse[i - 1]) << i;

    std::vector<int> fast = one_cycle(4);  // a whole sine in the first half
    EXPECT_TRUE(positive(fast, 0, 128));
    EXPECT_TRUE(negative(fast, 128, 256));
    EXPECT_TRUE(all_zero(fast, 256, 512));
    EXPECT_EQ(fast[50], sine[100]);

    std::vector<int> camel = one_cycle(5);
    EXPECT_TRUE(positive(camel, 0, 256));
    EXPECT_TRUE(all_zero(camel, 256, 512));
    EXPECT_EQ(camel[150], -sine[300]);

    std::vector<int> square = one_cycle(6);
    EXPECT_TRUE(std::all_of(square.begin(), square.begin() + 256, [](int v) { return v == FULL; }));
    EXPECT_TRUE(std::all_of(square.begin() + 256, square.end(), [](int v) { return v == -FULL; }));

    std::vector<int> saw = one_cycle(7);  // falls from full in each half
    EXPECT_EQ(saw[0], FULL);
    EXPECT_LT(saw[511], -FULL * 97 / 100);
    EXPECT_TRUE(positive(saw, 0, 150));
    for (size_t i = 1; i < 256; i++)
        ASSERT_LE(saw[i], saw[i - 1]) << i;
    for (size_t i = 257; i < 512; i++)
        ASSERT_LE(saw[i], saw[i - 1]) << i;
    // It halves every 32 points of the cycle's 1,024: every 16 samples here.
    EXPECT_NEAR(saw[16], FULL / 2, 20);
    EXPECT_NEAR(saw[32], FULL / 4, 20);
}

TEST(PcOpl3Wave, TheOpl2ModeHasFourWaveformsOnlyWithWaveSelect)
{
    std::vector<int> sine = one_cycle(0);
    for (uint8_t wave = 0; wave < 8; wave++) {
        EXPECT_EQ(one_cycle(wave, false, false), sine) << int(wave);
        EXPECT_EQ(one_cycle(wave, false, true), one_cycle(wave & 3)) << int(wave);
    }
    // In the OPL3 mode the enable bit does not matter.
    EXPECT_EQ(one_cycle(6, true, false), one_cycle(6, true, true));
}

// ---- Feedback and connection ------------------------------------------------------

// The modulator alone (additive connection, carrier silent), with feedback.
std::vector<int> with_feedback(uint8_t fb)
{
    chip k;
    set_op(k, 0, MOD[0], {});
    set_op(k, 0, CAR[0], QUIET);
    k.w(0xc0, static_cast<uint8_t>(0x31 | (fb << 1)));
    key_on(k, 0, 0x241, 4);
    return k.left(PC_OPL3_RATE / 2);
}

TEST(PcOpl3Connection, FeedbackAddsHarmonics)
{
    double f = 0x241 * RATE / 65536;
    std::vector<double> shares;
    for (uint8_t fb = 0; fb < 8; fb++) {
        std::vector<int> x = with_feedback(fb);
        // Everything but the fundamental, against the fundamental, over a
        // whole number of cycles.
        x.resize(static_cast<size_t>(std::floor(x.size() * f / RATE) * RATE / f));
        double a1 = component(x, f), total = rms(x);
        shares.push_back(std::sqrt(std::max(0.0, total * total - a1 * a1 / 2)) / (a1 / std::sqrt(2.0)));
    }
    EXPECT_LT(shares[0], 0.005);
    // Up to pi / 2 the tone brightens step by step, toward a sawtooth (whose
    // share is 0.8) ...
    for (size_t fb = 1; fb <= 4; fb++)
        EXPECT_GT(shares[fb], shares[fb - 1] * 1.5) << "FB " << fb;
    EXPECT_GT(shares[4], 0.4);
    // ... and beyond it the operator chases its own output into a rough,
    // noisy sound.
    for (size_t fb = 5; fb < 8; fb++)
        EXPECT_GT(shares[fb], 1.0) << "FB " << fb;
}

TEST(PcOpl3Connection, FrequencyModulationAndAdditiveConnection)
{
    double f = 0x241 * RATE / 65536;
    auto render = [](uint8_t c0, bool modulator_on) {
        chip k;
        set_op(k, 0, MOD[0], modulator_on ? op_setup{.r40 = 0x10} : QUIET);
        set_op(k, 0, CAR[0], {});
        k.w(0xc0, c0);
        key_on(k, 0, 0x241, 4);
        return k.left(PC_OPL3_RATE / 2);
    };
    std::vector<int> alone = render(0x30, false);
    std::vector<int> fm = render(0x30, true);
    std::vector<int> am = render(0x31, true);
    // A silent modulator leaves a pure carrier.
    EXPECT_LT(component(alone, 2 * f) / component(alone, f), 0.01);
    // Frequency modulation: the peaks stay the carrier's, energy spreads
    // into the harmonics.
    EXPECT_EQ(*std::max_element(fm.begin(), fm.end()), *std::max_element(alone.begin(), alone.end()));
    EXPECT_GT(component(fm, 2 * f) / component(fm, f), 0.2);
    // Additive: the modulator (12 dB down) adds to the carrier in phase.
    EXPECT_NEAR(component(am, f), FULL * (1 + std::pow(10, -12.0 / 20)), FULL * 0.02);
    EXPECT_LT(component(am, 2 * f) / component(am, f), 0.01);
}

TEST(PcOpl3Output, C0BitsRouteAChannelLeftRightOrBoth)
{
    struct {
        uint8_t c0;
        bool left, right;
    } cases[] = {
        {0x10, true, false}, {0x20, false, true}, {0x30, true, true}, {0x00, false, false},
        {0xc0, false, false},  // outputs C and D are not wired
    };
    for (const auto &c : cases) {
        chip k;
        single_carrier(k, 4, {}, static_cast<uint8_t>(c.c0 | 1));
        key_on(k, 4, 0x241, 4);
        std::vector<int16_t> s = k.render(4000);
        std::vector<int> l = chip::side(s, 0), r = chip::side(s, 1);
        EXPECT_EQ(!all_zero(l), c.left) << std::hex << int(c.c0);
        EXPECT_EQ(!all_zero(r), c.right) << std::hex << int(c.c0);
        if (c.left && c.right) {
            EXPECT_EQ(l, r);
        }
    }
}

TEST(PcOpl3Output, ChannelsOfBothBanksAddUp)
{
    auto play = [](std::vector<int> channels) {
        chip k;
        for (int ch : channels) {
            single_carrier(k, ch, {.r40 = 0x08});
            key_on(k, ch, 0x241, 4);
        }
        return k.left(3000);
    };
    std::vector<int> one = play({0}), both = play({0, 13});
    std::vector<int> other = play({13});
    EXPECT_EQ(one, other);
    for (size_t i = 0; i < one.size(); i++)
        ASSERT_EQ(both[i], 2 * one[i]) << i;
    // Eighteen channels at full level clip at the 16-bit limits.
    chip loud;
    for (int ch = 0; ch < 18; ch++) {
        single_carrier(loud, ch, {.re0 = 6});
        key_on(loud, ch, 0x241, 4);
    }
    std::vector<int> x = loud.left(200);
    EXPECT_EQ(*std::max_element(x.begin(), x.end()), 32767);
    EXPECT_EQ(*std::min_element(x.begin(), x.end()), -32768);
}

// ---- The OPL2 mode ----------------------------------------------------------------

TEST(PcOpl3Mode, Opl2ModeIgnoresTheOpl3Registers)
{
    auto play = [](bool opl3_chip, bool extras) {
        chip k(opl3_chip, false);
        single_carrier(k, 0, {.re0 = 0}, extras ? 0x01 : 0x31);
        set_op(k, 0, MOD[3], {});
        set_op(k, 0, CAR[3], {});
        if (extras) {
            k.w(0x104, 0x3f);  // four-operator pairs
            k.w(0xe3, 0x06);   // a square, without wave select
            // Bank 1: channel 9 at full level.
            single_carrier(k, 9, {});
            key_on(k, 9, 0x300, 5);
            k.w(0x105, 0x00);
        }
        key_on(k, 0, 0x241, 4);
        return k.render(6000);
    };
    std::vector<int16_t> plain = play(true, false);
    ASSERT_FALSE(all_zero(chip::side(plain, 0)));
    EXPECT_EQ(play(true, true), plain);
    EXPECT_EQ(chip::side(plain, 0), chip::side(plain, 1));
    // An OPL2 sounds the same, and has no second bank at all.
    EXPECT_EQ(play(false, false), plain);
    EXPECT_EQ(play(false, true), plain);

    // Setting the OPL3 mode brings them in: channel 0 now has no outputs,
    // channel 9 sounds.
    chip k(true, false);
    single_carrier(k, 0, {}, 0x01);
    key_on(k, 0, 0x241, 4);
    single_carrier(k, 9, {}, 0x31);
    key_on(k, 9, 0x300, 5);
    double f9 = 0x300 * RATE / 32768;
    EXPECT_NEAR(frequency_of(k.left(PC_OPL3_RATE / 2)), 0x241 * RATE / 65536, 1.0);
    k.w(0x105, 0x01);
    EXPECT_NEAR(frequency_of(k.left(PC_OPL3_RATE / 2)), f9, 1.0);
}

// ---- Four operators ---------------------------------------------------------------

// Channel 1 paired with channel 4; one operator audible, the others silent.
std::vector<int> four_op(int connection, int loud, uint16_t lead_fnum = 0x241)
{
    chip k;
    k.w(0x104, 0x02);
    uint8_t offsets[4] = {MOD[1], CAR[1], MOD[4], CAR[4]};
    for (int i = 0; i < 4; i++)
        set_op(k, 0, offsets[i], i == loud ? op_setup{} : QUIET);
    k.w(0xc1, static_cast<uint8_t>(0x30 | (connection & 1)));
    k.w(0xc4, static_cast<uint8_t>(connection >> 1));  // no outputs of its own
    key_on(k, 4, 0x100, 2);                            // ignored while paired
    key_on(k, 1, lead_fnum, 4);
    return k.left(PC_OPL3_RATE / 4);
}

TEST(PcOpl3FourOp, EachConnectionHasItsCarriers)
{
    // Connection bits (first channel's | second's << 1) and which of the
    // four operators reach the output.
    struct {
        int connection;
        bool carrier[4];
    } cases[] = {
        {0, {false, false, false, true}},  // 1 -> 2 -> 3 -> 4
        {1, {true, false, false, true}},   // 1 + (2 -> 3 -> 4)
        {2, {false, true, false, true}},   // (1 -> 2) + (3 -> 4)
        {3, {true, false, true, true}},    // 1 + (2 -> 3) + 4
    };
    double f = 0x241 * RATE / 65536;
    for (const auto &c : cases)
        for (int op = 0; op < 4; op++) {
            std::vector<int> x = four_op(c.connection, op);
            EXPECT_EQ(!all_zero(x), c.carrier[op]) << "connection " << c.connection << " op " << op + 1;
            if (c.carrier[op]) { // every operator plays at the first channel's pitch
                EXPECT_NEAR(frequency_of(x), f, f * 0.001) << c.connection << " " << op + 1;
            }
        }
}

TEST(PcOpl3FourOp, TheChainModulatesAllTheWay)
{
    // 1 -> 2 -> 3 -> 4 with every operator sounding: the output is not the
    // carrier alone, and each modulator changes it.
    chip k;
    k.w(0x104, 0x01);
    uint8_t offsets[4] = {MOD[0], CAR[0], MOD[3], CAR[3]};
    std::vector<std::vector<int>> runs;
    for (int silent = -1; silent < 3; silent++) {
        chip r;
        r.w(0x104, 0x01);
        for (int i = 0; i < 4; i++)
            set_op(r, 0, offsets[i], i == silent ? QUIET : op_setup{.r40 = 0x08});
        r.w(0xc0, 0x30);
        r.w(0xc3, 0x00);
        key_on(r, 0, 0x241, 4);
        runs.push_back(r.left(5000));
    }
    for (size_t i = 1; i < runs.size(); i++)
        EXPECT_NE(runs[0], runs[i]) << "operator " << i << " silent";
    // Without the pair bit the two channels are two-operator voices again:
    // channel 0's own carrier sounds.
    chip two;
    for (int i = 0; i < 4; i++)
        set_op(two, 0, offsets[i], i == 1 ? op_setup{} : QUIET);
    two.w(0xc0, 0x30);
    key_on(two, 0, 0x241, 4);
    EXPECT_FALSE(all_zero(two.left(2000)));
}

// ---- Tremolo and vibrato ------------------------------------------------------------

TEST(PcOpl3Lfo, TremoloDepthAndRate)
{
    for (bool deep : {true, false}) {
        chip k;
        k.w(0xbd, deep ? 0x80 : 0x00);
        single_carrier(k, 0, {.r20 = 0xa1, .re0 = 6});
        key_on(k, 0, 0x241, 4);
        std::vector<int> x = k.left(PC_OPL3_RATE * 2);
        int top = 0, bottom = FULL;
        for (int v : x) {
            top = std::max(top, std::abs(v));
            bottom = std::min(bottom, std::abs(v));
        }
        // The middle of the deepest stretch in the first period.
        size_t from = SIZE_MAX, to = 0;
        for (size_t i = 0; i < 13432; i++)
            if (std::abs(x[i]) == bottom) {
                from = std::min(from, i);
                to = i;
            }
        double bottom_at = (from + to) / 2.0;
        double depth = db(static_cast<double>(top) / bottom);
        if (deep)
            EXPECT_NEAR(depth, 4.8, 0.3);
        else
            EXPECT_NEAR(depth, 1.0, 0.3);
        EXPECT_EQ(top, FULL);
        // The deepest point comes half a period (3.7 Hz) in.
        EXPECT_NEAR(bottom_at, 13432 / 2.0, 100);
    }
}

TEST(PcOpl3Lfo, VibratoDepthAndRate)
{
    for (bool deep : {true, false}) {
        chip k;
        k.w(0xbd, deep ? 0x40 : 0x00);
        single_carrier(k, 0, {.r20 = 0x61});
        key_on(k, 0, 0x200, 6);  // 1,553.6 Hz
        std::vector<int> x = k.left(PC_OPL3_RATE * 2);
        double base = 0x200 * RATE / 16384;
        // The pitch over each of the vibrato's steps (1,024 samples).
        double high = 0, low = 1e9;
        for (size_t at = 0; at + 1024 <= x.size(); at += 1024) {
            std::vector<int> step(x.begin() + static_cast<long>(at),
                                  x.begin() + static_cast<long>(at + 1024));
            double f = frequency_of(step);
            high = std::max(high, f);
            low = std::min(low, f);
        }
        double up = 1200 * std::log2(high / base), down = 1200 * std::log2(base / low);
        double expected = deep ? 13.5 : 6.8;  // F-number 0x200: 4 or 2 steps in 512
        EXPECT_NEAR(up, expected, 1.0);
        EXPECT_NEAR(down, expected, 1.0);
        // Eight steps of 1,024 samples: 6.07 Hz. Over two seconds the mean
        // pitch is the note's.
        EXPECT_NEAR(frequency_of(x), base, base * 0.001);
    }
}

// ---- Rhythm -------------------------------------------------------------------------

struct drum {
    const char *name;
    uint8_t bit;
    int channel;
};

const drum DRUMS[] = {
    {"bass drum", 0x10, 6}, {"snare", 0x08, 7}, {"tom-tom", 0x04, 8},
    {"cymbal", 0x02, 8},    {"hi-hat", 0x01, 7},
};

chip drum_kit()
{
    chip k;
    for (int ch = 6; ch <= 8; ch++) {
        set_op(k, 0, MOD[ch], {.r80 = 0x08});
        set_op(k, 0, CAR[ch], {.r80 = 0x08});
        k.w(static_cast<uint16_t>(0xc0 + ch), 0x30);
    }
    key_on(k, 6, 0x158, 3, false);
    key_on(k, 7, 0x200, 4, false);
    key_on(k, 8, 0x1c0, 3, false);
    return k;
}

TEST(PcOpl3Rhythm, EachOfTheFiveDrumsSoundsWhenKeyed)
{
    for (const drum &d : DRUMS) {
        chip k = drum_kit();
        k.w(0xbd, 0x20);
        EXPECT_TRUE(all_zero(k.left(2000))) << d.name;
        k.w(0xbd, static_cast<uint8_t>(0x20 | d.bit));
        std::vector<int> x = k.left(8000);
        EXPECT_GT(rms(x), 500) << d.name;
        // Releasing the bit ends it.
        k.w(0xbd, 0x20);
        std::vector<int> after = k.left(PC_OPL3_RATE);
        EXPECT_TRUE(all_zero(after, after.size() - 1000)) << d.name;
    }
    // Without the rhythm mode the bits do nothing.
    chip k = drum_kit();
    k.w(0xbd, 0x1f);
    EXPECT_TRUE(all_zero(k.left(4000)));
}

TEST(PcOpl3Rhythm, TunedDrumsHaveTheirChannelsPitchAndTheOthersAreNoisy)
{
    chip bd = drum_kit();
    bd.w(0xc6, 0x31);  // connection set: the carrier alone
    bd.w(0xbd, 0x30);
    EXPECT_NEAR(frequency_of(bd.left(PC_OPL3_RATE / 2)), 0x158 * RATE / 131072, 0.2);

    chip tom = drum_kit();
    tom.w(0xbd, 0x24);
    EXPECT_NEAR(frequency_of(tom.left(PC_OPL3_RATE / 2)), 0x1c0 * RATE / 131072, 0.2);

    // Hi-hat and snare follow no single pitch: two stretches of the same
    // sound differ.
    for (uint8_t bit : {0x01, 0x08}) {
        chip k = drum_kit();
        k.w(0xbd, static_cast<uint8_t>(0x20 | bit));
        std::vector<int> x = k.left(20000);
        std::vector<int> a(x.begin() + 4096, x.begin() + 8192), b(x.begin() + 12288, x.begin() + 16384);
        EXPECT_NE(a, b) << int(bit);
    }
    // The drums are routed by their channel's output bits.
    chip left = drum_kit();
    left.w(0xc7, 0x10);
    left.w(0xbd, 0x21);
    std::vector<int16_t> s = left.render(4000);
    EXPECT_FALSE(all_zero(chip::side(s, 0)));
    EXPECT_TRUE(all_zero(chip::side(s, 1)));
}

// ---- Rendering ----------------------------------------------------------------------

TEST(PcOpl3Render, SplitRenderingGivesTheSameSamples)
{
    auto setup = [](chip &k) {
        k.w(0xbd, 0xe0 | 0x11);
        for (int ch : {0, 5, 6, 7, 8, 10}) {
            set_op(k, ch / 9, MOD[ch % 9], {.r20 = 0xe2, .r40 = 0x10, .r60 = 0x84, .r80 = 0x35});
            set_op(k, ch / 9, CAR[ch % 9], {.r20 = 0xc1, .r60 = 0x75, .r80 = 0x46, .re0 = 1});
            k.w(static_cast<uint16_t>(((ch / 9) << 8) | (0xc0 + ch % 9)), 0x3c);
            key_on(k, ch, static_cast<uint16_t>(0x150 + 37 * ch), 4);
        }
    };
    chip whole;
    setup(whole);
    std::vector<int16_t> once = whole.render(30000);
    chip parts;
    setup(parts);
    std::vector<int16_t> pieces;
    size_t sizes[] = {1, 63, 64, 65, 100, 1000, 7};
    for (size_t i = 0; pieces.size() < once.size(); i++) {
        size_t n = std::min(sizes[i % 7], (once.size() - pieces.size()) / 2);
        std::vector<int16_t> p = parts.render(n);
        pieces.insert(pieces.end(), p.begin(), p.end());
    }
    EXPECT_EQ(pieces, once);
}

TEST(PcOpl3Render, SilenceCostsNothing)
{
    chip k;
    EXPECT_TRUE(pc_opl3_silent(k.c.get()));
    EXPECT_TRUE(all_zero(k.left(10000)));
    EXPECT_EQ(k.c->work, 0u);
    // Registers written but nothing keyed: still nothing to compute.
    single_carrier(k, 3, {});
    k.w(0xa3, 0x41);
    EXPECT_TRUE(all_zero(k.left(1000)));
    EXPECT_EQ(k.c->work, 0u);
    // One two-operator channel: two operators a sample, until it has released.
    key_on(k, 3, 0x241, 4);
    k.left(1000);
    EXPECT_EQ(k.c->work, 2000u);
    key_on(k, 3, 0x241, 4, false);
    k.left(PC_OPL3_RATE / 2);
    uint64_t done = k.c->work;
    EXPECT_TRUE(pc_opl3_silent(k.c.get()));
    k.left(PC_OPL3_RATE);
    EXPECT_EQ(k.c->work, done);
}

TEST(PcOpl3Render, KeyOnRestartsThePhase)
{
    chip a, b;
    for (chip *k : {&a, &b}) {
        single_carrier(*k, 0, {});
        key_on(*k, 0, 0x241, 4);
    }
    a.left(777);
    key_on(a, 0, 0x241, 4, false);
    a.left(1);  // instant attack, fast release: a fresh key-on starts over
    key_on(a, 0, 0x241, 4);
    EXPECT_EQ(a.left(500), b.left(500));
}

}  // namespace
