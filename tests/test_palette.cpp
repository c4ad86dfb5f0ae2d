#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "graphics/palette.h"
#include "graphics/remap.h"
#include "recording_drivers.h"

namespace {

// Expected values of the nearest searches and of the Oklab conversion come
// from tests/support/palette_reference.py, a separate model of the matching.

struct rgb {
    uint8_t r, g, b;
};

bool operator==(const palette_colour &p, const rgb &c)
{
    return p.r == c.r && p.g == c.g && p.b == c.b;
}

// The standard EGA colours, written out here rather than taken from the engine.
const rgb EGA[16] = {
    {0x00, 0x00, 0x00}, {0x00, 0x00, 0xAA}, {0x00, 0xAA, 0x00}, {0x00, 0xAA, 0xAA},
    {0xAA, 0x00, 0x00}, {0xAA, 0x00, 0xAA}, {0xAA, 0x55, 0x00}, {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55}, {0x55, 0x55, 0xFF}, {0x55, 0xFF, 0x55}, {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0x55}, {0xFF, 0xFF, 0xFF},
};

// Entries 16 to 254 of the full palette; the same formula is in the reference script.
rgb generated_entry(int32_t i)
{
    return {uint8_t((i * 53) & 255), uint8_t((i * 97 + 31) & 255), uint8_t((i * 151 + 7) & 255)};
}

std::string slot_call(int32_t index)
{
    return "video.update_palette_slot(" + std::to_string(index) + ")";
}

class Palette : public testing::Test {
protected:
    void SetUp() override
    {
        drivers_bind();
        palette_reset();
        rec_reset();
    }

    // Appends entries 16 to 254, checking each lands where expected.
    static void fill_palette()
    {
        for (int32_t i = 16; i < 255; ++i) {
            rgb c = generated_entry(i);
            ASSERT_EQ(palette_get_index(c.r, c.g, c.b), i);
        }
        ASSERT_EQ(palette_count, 255);
    }
};

TEST_F(Palette, ResetRestoresTheStartFormAndTheOverscanIndex)
{
    palette_get_index(1, 2, 3);
    palette_set_remapper(REMAPPER_CGA1A, REMAPPER_MODE_QUARTER);
    remap_table[200] = {DITHER_HALF, 4, 5};
    palette_rgb[250] = {9, 9, 9};
    overscan_index = 9;
    rec_reset();

    palette_reset();

    for (int32_t i = 0; i < 16; ++i)
        EXPECT_TRUE(palette_rgb[i] == EGA[i]) << "entry " << i;
    for (int32_t i = 16; i < 256; ++i)
        EXPECT_TRUE(palette_rgb[i] == (rgb{0, 0, 0})) << "entry " << i;
    for (int32_t i = 0; i < 256; ++i) {
        EXPECT_EQ(remap_table[i].dither, DITHER_NONE) << "entry " << i;
        EXPECT_EQ(remap_table[i].colour_a, 0) << "entry " << i;
        EXPECT_EQ(remap_table[i].colour_b, 0) << "entry " << i;
    }
    EXPECT_EQ(palette_count, 16);
    EXPECT_EQ(palette_revision, 0u);
    EXPECT_EQ(palette_remapper, REMAPPER_NONE);
    EXPECT_EQ(palette_remapper_mode, REMAPPER_MODE_NEAREST);
    // The border index would otherwise name an entry the reset dropped.
    EXPECT_EQ(overscan_index, 0);
    EXPECT_TRUE(rec_calls().empty());
}

TEST_F(Palette, EgaColoursAreFoundAtTheirIndicesWithoutChange)
{
    for (int32_t i = 0; i < 16; ++i) {
        EXPECT_EQ(palette_get_index(EGA[i].r, EGA[i].g, EGA[i].b), i);
        EXPECT_TRUE(ega_palette[i] == EGA[i]) << "entry " << i;
    }
    EXPECT_EQ(palette_count, 16);
    EXPECT_EQ(palette_revision, 0u);
    EXPECT_TRUE(rec_calls().empty());
}

TEST_F(Palette, NewColourIsAppendedOnceAndAnnounced)
{
    EXPECT_EQ(palette_get_index(0x12, 0x34, 0x56), 16);
    EXPECT_TRUE(palette_rgb[16] == (rgb{0x12, 0x34, 0x56}));
    EXPECT_EQ(palette_count, 17);
    EXPECT_EQ(palette_revision, 1u);
    EXPECT_EQ(rec_calls(), std::vector<std::string>{slot_call(16)});

    // The second ask finds it; nothing changes.
    EXPECT_EQ(palette_get_index(0x12, 0x34, 0x56), 16);
    EXPECT_EQ(palette_count, 17);
    EXPECT_EQ(palette_revision, 1u);
    EXPECT_EQ(rec_calls().size(), 1u);

    // A colour one step away is a different colour.
    EXPECT_EQ(palette_get_index(0x12, 0x34, 0x57), 17);
    EXPECT_EQ(palette_revision, 2u);
    EXPECT_EQ(rec_calls(), (std::vector<std::string>{slot_call(16), slot_call(17)}));
}

TEST_F(Palette, AppendedColourGetsTheRemapEntryOfTheCurrentRemapper)
{
    // No remapper: the entry is recomputed as all zero, whatever the slot held.
    remap_table[16] = {DITHER_HALF, 3, 4};
    EXPECT_EQ(palette_get_index(0x12, 0x34, 0x56), 16);
    EXPECT_EQ(remap_table[16].dither, DITHER_NONE);
    EXPECT_EQ(remap_table[16].colour_a, 0);
    EXPECT_EQ(remap_table[16].colour_b, 0);

    // Under a remapper the entry is matched, and the match finds the colour
    // already stored: one entry, one announcement.
    palette_set_remapper(REMAPPER_EGA, REMAPPER_MODE_QUARTER);
    rec_reset();
    uint32_t revision = palette_revision;
    EXPECT_EQ(palette_get_index(0xFF, 0x80, 0x00), 17);
    EXPECT_EQ(palette_count, 18);
    EXPECT_EQ(palette_revision, revision + 1);
    EXPECT_EQ(rec_calls(), std::vector<std::string>{slot_call(17)});
    EXPECT_EQ(remap_table[17].dither, DITHER_QUARTER);
    EXPECT_EQ(remap_table[17].colour_a, 14);
    EXPECT_EQ(remap_table[17].colour_b, 12);
}

TEST_F(Palette, FullPaletteAnswersTheNearestEntryByRedmean)
{
    fill_palette();
    EXPECT_EQ(palette_revision, 239u);
    EXPECT_EQ(rec_calls().size(), 239u);
    EXPECT_EQ(rec_calls().back(), slot_call(254));
    rec_reset();

    struct nearest_case {
        rgb colour;
        int32_t expected;
    };
    const nearest_case cases[] = {
        {{0x12, 0x34, 0x56}, 87},
        {{0x80, 0x80, 0x80}, 133},
        {{0xFE, 0x01, 0x7F}, 111},
        {{0x33, 0xCC, 0x99}, 218},
        {{0x01, 0x02, 0x03}, 0},
        {{0xF0, 0xF0, 0x10}, 134},
        {{0x9A, 0x4B, 0xE1}, 32},
        {{0x44, 0x44, 0x44}, 209},
        {{0xC8, 0x10, 0x64}, 182},
        {{0x05, 0xF5, 0xA0}, 179},
        // Exact ties: the lower index wins.
        {{0x05, 0x46, 0x50}, 58},   // ties with 209
        {{0x05, 0xEB, 0x46}, 92},   // ties with 97; untruncated weights would pick 97
        {{0x0A, 0x7D, 0x23}, 112},  // ties with 141
        {{0x19, 0xDC, 0x82}, 155},  // ties with 184
        // The weighting matters: plain Euclidean distance picks otherwise.
        {{0x00, 0x00, 0x32}, 34},   // Euclidean: 58
        {{0x00, 0x00, 0x96}, 1},    // Euclidean: 145
        // The shifts truncate: exact weights pick otherwise.
        {{0x00, 0xA5, 0x69}, 165},  // untruncated: 194
    };
    auto before = palette_rgb;
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.colour.r) << "," << int(c.colour.g) << ","
                                        << int(c.colour.b));
        EXPECT_EQ(palette_get_index(c.colour.r, c.colour.g, c.colour.b), c.expected);
    }
    EXPECT_EQ(palette_count, 255);
    EXPECT_EQ(palette_revision, 239u);
    EXPECT_TRUE(palette_rgb == before);
    EXPECT_TRUE(rec_calls().empty());

    // Exact entries are still found exactly.
    EXPECT_EQ(palette_get_index(generated_entry(200).r, generated_entry(200).g,
                                generated_entry(200).b),
              200);
}

TEST_F(Palette, FullPaletteNeverHandsOutIndex255)
{
    fill_palette();
    rec_reset();
    // Black is entry 0 and the unused entry 255 is black too: only 0 may match.
    EXPECT_EQ(palette_get_index(0, 0, 0), 0);
    for (int32_t r = 0; r < 256; r += 17)
        for (int32_t g = 0; g < 256; g += 17)
            for (int32_t b = 0; b < 256; b += 17)
                ASSERT_LT(palette_get_index(uint8_t(r), uint8_t(g), uint8_t(b)), 255);
    EXPECT_EQ(palette_count, 255);
    EXPECT_TRUE(palette_rgb[255] == (rgb{0, 0, 0}));
    EXPECT_TRUE(rec_calls().empty());
}

// The lookup as specified, without anything remembered: the first equal
// entry, else an append while fewer than 255 are in use, else the nearest by
// the integer redmean distance, ties to the lower index.
struct palette_model {
    std::vector<rgb> entries;
    int nearest_answers = 0;

    void reset() { entries.assign(std::begin(EGA), std::end(EGA)); }

    int32_t get(rgb c)
    {
        for (size_t i = 0; i < entries.size(); ++i)
            if (entries[i].r == c.r && entries[i].g == c.g && entries[i].b == c.b)
                return static_cast<int32_t>(i);
        if (entries.size() < 255) {
            entries.push_back(c);
            return static_cast<int32_t>(entries.size() - 1);
        }
        ++nearest_answers;
        uint32_t best = UINT32_MAX;
        int32_t best_index = 0;
        for (size_t i = 0; i < entries.size(); ++i) {
            const rgb &p = entries[i];
            int32_t rm = (p.r + c.r) >> 1;
            int32_t dr = p.r - c.r, dg = p.g - c.g, db = p.b - c.b;
            auto d = static_cast<uint32_t>((((512 + rm) * dr * dr) >> 8) + 4 * dg * dg +
                                           (((767 - rm) * db * db) >> 8));
            if (d < best) {
                best = d;
                best_index = static_cast<int32_t>(i);
            }
        }
        return best_index;
    }
};

// Answers are remembered; asked again, before and after appends, with the
// palette full and after resets that refill it with other colours, every
// answer is still the one the search gives.
TEST_F(Palette, RepeatedAsksGetTheSearchsAnswers)
{
    std::mt19937 rng(31);
    palette_model model;
    model.reset();
    // A pool larger than the palette, so that it fills and the nearest search
    // answers; each reset draws the later colours from another part of it.
    std::vector<rgb> pool(700);
    for (rgb &c : pool)
        c = {uint8_t(rng()), uint8_t(rng()), uint8_t(rng())};
    for (int n = 0; n < 30000; ++n) {
        if (n % 6000 == 5999) {
            palette_reset();
            model.reset();
        }
        size_t part = static_cast<size_t>(n / 6000) * 60;
        const rgb &c = n % 5 == 0 ? EGA[rng() % 16] : pool[(part + rng() % 400) % pool.size()];
        ASSERT_EQ(palette_get_index(c.r, c.g, c.b), model.get(c)) << "ask " << n;
        ASSERT_EQ(palette_count, static_cast<int32_t>(model.entries.size())) << "ask " << n;
    }
    EXPECT_GT(model.nearest_answers, 5000);
}

// A colour answered by the nearest entry of one full palette, then asked
// again after a reset: appended as new, then nearest in the new full palette.
TEST_F(Palette, AnswersAreForgottenAtTheReset)
{
    fill_palette();
    const rgb asked = {0x12, 0x34, 0x56};
    EXPECT_EQ(palette_get_index(asked.r, asked.g, asked.b), 87);  // the nearest
    palette_reset();
    EXPECT_EQ(palette_get_index(0x01, 0x01, 0x01), 16);
    EXPECT_EQ(palette_get_index(asked.r, asked.g, asked.b), 17);  // appended
    palette_reset();
    palette_model model;
    model.reset();
    for (int32_t i = 16; i < 255; ++i) {
        rgb c = {uint8_t(255 - i), uint8_t(i), uint8_t(i * 7)};
        ASSERT_EQ(palette_get_index(c.r, c.g, c.b), model.get(c));
    }
    int32_t nearest = model.get(asked);
    EXPECT_NE(nearest, 87);
    EXPECT_EQ(palette_get_index(asked.r, asked.g, asked.b), nearest);
}

// Exits with 0 when a palette that was never reset appends from index 0.
void check_palette_before_first_reset()
{
    drivers_bind();
    rec_reset();
    bool ok = palette_count == 0 && palette_get_index(0x12, 0x34, 0x56) == 0 &&
              palette_count == 1 && palette_revision == 1 &&
              rec_calls() == std::vector<std::string>{slot_call(0)} &&
              palette_get_index(0, 0, 0) == 1;
    // The reset discards what came before it.
    palette_reset();
    ok = ok && palette_count == 16 && palette_get_index(0x12, 0x34, 0x56) == 16;
    std::exit(ok ? 0 : 1);
}

TEST(PaletteBeforeReset, FirstColourGoesToIndexZero)
{
    // The threadsafe style runs the statement in a freshly started copy of
    // this program, where the palette has never been reset.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(check_palette_before_first_reset(), testing::ExitedWithCode(0), "");
}

TEST(RgbToOklab, MatchesThePublishedConversion)
{
    struct oklab_case {
        rgb colour;
        vec3 expected;
    };
    const oklab_case cases[] = {
        {{0x00, 0x00, 0x00}, {0.0f, 0.0f, 0.0f}},
        {{0xFF, 0xFF, 0xFF}, {1.0f, 0.0f, 5.96046448e-08f}},
        {{0xFF, 0x00, 0x00}, {0.627955377f, 0.224862948f, 0.125846297f}},
        {{0x00, 0xFF, 0x00}, {0.866439581f, -0.233887404f, 0.179498494f}},
        {{0x00, 0x00, 0xFF}, {0.452013701f, -0.0324569643f, -0.311528146f}},
        {{0xAA, 0x55, 0x00}, {0.54321909f, 0.0795995295f, 0.110151023f}},
        {{0x80, 0x80, 0x80}, {0.599870801f, 2.98023224e-08f, 2.98023224e-08f}},
        // 10 lies below the threshold (linear segment), 11 above (power curve);
        // decoded the other way, L would be off by 1.2e-5 and 1.2e-4.
        {{0x0A, 0x0A, 0x0A}, {0.144787952f, 1.49011612e-08f, -7.4505806e-09f}},
        {{0x0B, 0x0B, 0x0B}, {0.149577111f, -1.49011612e-08f, 7.4505806e-09f}},
        {{0x0A, 0xC8, 0x0B}, {0.722266316f, -0.193052724f, 0.147860289f}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.colour.r) << "," << int(c.colour.g) << ","
                                        << int(c.colour.b));
        palette_colour in = {c.colour.r, c.colour.g, c.colour.b};
        vec3 out = {-9.0f, -9.0f, -9.0f};
        rgb_to_oklab(&in, &out);
        EXPECT_NEAR(out.L, c.expected.L, 1e-6);
        EXPECT_NEAR(out.a, c.expected.a, 1e-6);
        EXPECT_NEAR(out.b, c.expected.b, 1e-6);
    }
}

}  // namespace
