/*
 * Checks how palette colours become EGA or CGA colours and dither patterns, from the mixing tables
 * to the single pixel. A colour is looked up in the palette, matched against solid and mixed EGA
 * colours, mapped on to CGA where asked, and kept as an entry of remap_table, which remap_pixel()
 * then reads with the image coordinates. The palette, the table, the overscan index and the
 * revision counter are global, so the order of calls matters: a lookup may append a colour, and an
 * entry is computed with the remapper, mode and overscan in force at that time. Dither hints
 * overwrite single entries until the next recomputation.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "graphics/palette.h"
#include "graphics/remap.h"
#include "log.h"
#include "recording_drivers.h"
#include "temp_dir.h"

namespace {

// Expected matches come from tests/support/palette_reference.py, a separate
// model of the matching in single precision. Rows whose answer hangs on the
// last bit of powf or cbrtf (the script marks them) are left out.

struct rgb {
    uint8_t r, g, b;
};

// The cast to int makes the channels print as numbers; a uint8_t would go to the stream as a
// character.
std::ostream &operator<<(std::ostream &os, const rgb &c)
{
    return os << int(c.r) << "," << int(c.g) << "," << int(c.b);
}

// A remap entry in a form that compares and prints.
struct entry {
    // The dither type says how the two colours share the pixels. Colour a is the rarer one, one
    // pixel in four, in both quarter patterns.
    uint32_t dither;
    int32_t a, b;
    // Compares all three fields, so a test also notices a wrong second colour when the pattern
    // draws only the first.
    bool operator==(const entry &) const = default;
};

std::ostream &operator<<(std::ostream &os, const entry &e)
{
    return os << "{dither " << e.dither << ", " << e.a << ", " << e.b << "}";
}

entry of(const remap_entry &e)
{
    return {e.dither, e.colour_a, e.colour_b};
}

palette_colour pc(const rgb &c)
{
    return {c.r, c.g, c.b};
}

// Runs one match on an entry filled with 77, which is neither an EGA index nor a known dither
// type. A field the matcher fails to set therefore shows up in the comparison.
entry match(int32_t mode, const rgb &c)
{
    palette_colour colour = pc(c);
    remap_entry out = {77, 77, 77};
    dither_match(mode, &colour, &out);
    return of(out);
}

// This is not a plain query: a colour that is missing gets appended while there is room, which
// raises the count and the revision and updates a video slot. In a full palette it returns the
// nearest entry instead.
uint8_t index_of(const rgb &c)
{
    return palette_get_index(c.r, c.g, c.b);
}

// The CGA maps, written out here rather than taken from the engine; 0 is the background.
const uint8_t CGA_MAPS[6][16] = {
    {0, 0, 10, 10, 12, 12, 12, 14, 0, 10, 10, 10, 12, 12, 14, 14},
    {0, 0, 2, 2, 4, 4, 4, 6, 0, 2, 2, 2, 4, 4, 6, 6},
    {0, 0, 0, 11, 13, 13, 13, 15, 0, 11, 11, 11, 13, 13, 11, 15},
    {0, 0, 0, 3, 5, 5, 5, 7, 0, 3, 3, 3, 5, 5, 3, 7},
    {0, 0, 0, 11, 12, 12, 12, 15, 0, 11, 11, 11, 12, 12, 11, 15},
    {0, 0, 0, 3, 4, 4, 4, 7, 0, 3, 3, 3, 4, 4, 3, 7},
};

// Colour index the fixture gives the background of the CGA remappers, so that
// it cannot be mistaken for a map result or for EGA black.
constexpr uint8_t OVERSCAN = 8;

// Multiplying by an odd number modulo 256 gives a different red for every index, so no two
// generated colours are equal. Entry 16, for example, is 80, 47, 119.
rgb generated_entry(int32_t i)
{
    return {uint8_t((i * 53) & 255), uint8_t((i * 97 + 31) & 255), uint8_t((i * 151 + 7) & 255)};
}

class Remap : public testing::Test {
protected:
    void SetUp() override
    {
        // The drivers are bound first because palette work can call the video driver. The record
        // is cleared last, so a test sees only the calls it causes itself.
        drivers_bind();
        palette_reset();
        rec_reset();
    }

    // Fills entries 16 to 254 with the same colours as the palette tests.
    static void fill_palette()
    {
        // After index 254 the palette takes no more colours. The assertion ends only this helper
        // when it fails, not the calling test.
        for (int32_t i = 16; i < 255; ++i)
            ASSERT_EQ(index_of(generated_entry(i)), i);
    }
};

TEST_F(Remap, MixTablesLeaveOutTheExcludedPairs)
{
    // Each pair is stored with the smaller index first, as an exclusion holds for both orders.
    const std::set<std::pair<int, int>> excluded = {
        {0, 7},   {0, 9},   {0, 10},  {0, 11},  {0, 12},  {0, 13},  {0, 14},  {0, 15},
        {1, 15},  {2, 15},  {3, 15},  {4, 15},  {5, 15},  {6, 15},  {8, 15},  {1, 2},
        {1, 4},   {1, 10},  {1, 12},  {1, 14},  {2, 4},   {2, 5},   {2, 12},  {2, 13},
        {3, 4},   {3, 5},   {3, 6},   {3, 12},  {3, 13},  {3, 14},  {4, 9},   {4, 10},
        {4, 11},  {5, 6},   {5, 10},  {5, 11},  {6, 9},   {6, 10},  {6, 11},  {6, 13},
        {9, 12},  {9, 14},  {10, 12}, {10, 13}, {11, 12}, {11, 13},
    };
    // A set swallows duplicates without a word, so the count catches a pair typed twice.
    ASSERT_EQ(excluded.size(), 46u);

    rgb grey = {0x80, 0x80, 0x80};
    // The tables are built by the first match that needs them, so one match must come before they
    // are read.
    match(REMAPPER_MODE_HALF, grey);  // builds the tables
    ASSERT_TRUE(dither_tables_built);

    // All 256 ordered pairs are visited, because the quarter mix of a with b differs from that of
    // b with a.
    for (int a = 0; a < 16; ++a) {
        for (int b = 0; b < 16; ++b) {
            SCOPED_TRACE(testing::Message() << a << "/" << b);
            // The pair is sorted to fit the set: a = 15, b = 7 is looked up as {7, 15}.
            bool is_excluded = excluded.count({std::min(a, b), std::max(a, b)}) > 0;
            const vec3 &h = dither_mix_half[a * 16 + b];
            const vec3 &q = dither_mix_quarter[a * 16 + b];
            // Only black mixed with black is black: any other black entry is an exclusion.
            bool half_black = h.L == ega_oklab[0].L && h.a == ega_oklab[0].a && h.b == ega_oklab[0].b;
            bool quarter_black =
                q.L == ega_oklab[0].L && q.a == ega_oklab[0].a && q.b == ega_oklab[0].b;
            // An excluded pair holds exactly the value of EGA black, so comparing the floats for
            // equality is right here. The pair 0/0 is black by its own mix and is no exclusion.
            EXPECT_EQ(half_black, is_excluded || (a == 0 && b == 0));
            EXPECT_EQ(quarter_black, is_excluded || (a == 0 && b == 0));
            if (!is_excluded) {
                // Colour a is the one in four of the quarter mix.
                EXPECT_FLOAT_EQ(q.L, 0.25f * ega_oklab[a].L + 0.75f * ega_oklab[b].L);
                EXPECT_FLOAT_EQ(h.L, 0.5f * ega_oklab[a].L + 0.5f * ega_oklab[b].L);
            }
        }
    }
}

TEST_F(Remap, EgaColoursAreSolidInEveryModeAndRemapper)
{
    const rgb ega[16] = {
        {0x00, 0x00, 0x00}, {0x00, 0x00, 0xAA}, {0x00, 0xAA, 0x00}, {0x00, 0xAA, 0xAA},
        {0xAA, 0x00, 0x00}, {0xAA, 0x00, 0xAA}, {0xAA, 0x55, 0x00}, {0xAA, 0xAA, 0xAA},
        {0x55, 0x55, 0x55}, {0x55, 0x55, 0xFF}, {0x55, 0xFF, 0x55}, {0x55, 0xFF, 0xFF},
        {0xFF, 0x55, 0x55}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0x55}, {0xFF, 0xFF, 0xFF},
    };
    // The overscan index is written into an entry when the entry is computed, so it has to be set
    // before any call with a CGA remapper.
    overscan_index = OVERSCAN;
    for (int32_t i = 0; i < 16; ++i) {
        for (int32_t mode = 0; mode <= 5; ++mode) {
            SCOPED_TRACE(testing::Message() << "colour " << i << " mode " << mode);
            // An exact EGA colour skips the mixing in every mode and fills both fields with its
            // own index. Other colours in nearest mode get 0 as colour b, as the match table below
            // shows.
            EXPECT_EQ(match(mode, ega[i]), (entry{DITHER_FILL_A, i, i}));
            remap_entry out{};
            remap_palette_entry(REMAPPER_EGA, mode, uint8_t(i), &out);
            EXPECT_EQ(of(out), (entry{DITHER_FILL_A, i, i}));
            for (int32_t remapper = REMAPPER_CGA0A; remapper <= REMAPPER_CGA2B; ++remapper) {
                // A map value of 0 means the background and becomes the overscan index. Colour 8,
                // dark grey, is 0 in all six maps.
                int32_t c = CGA_MAPS[remapper - REMAPPER_CGA0A][i];
                if (c == 0)
                    c = OVERSCAN;
                remap_palette_entry(remapper, mode, uint8_t(i), &out);
                EXPECT_EQ(of(out), (entry{DITHER_FILL_A, c, c})) << "remapper " << remapper;
            }
        }
    }
    // Two results spelled out without the loop: in the first map EGA 9 becomes 10, and EGA 1
    // becomes the background.
    remap_entry out{};
    remap_palette_entry(REMAPPER_CGA0A, REMAPPER_MODE_NEAREST, 9, &out);
    EXPECT_EQ(of(out), (entry{DITHER_FILL_A, 10, 10}));
    remap_palette_entry(REMAPPER_CGA0A, REMAPPER_MODE_NEAREST, 1, &out);
    EXPECT_EQ(of(out), (entry{DITHER_FILL_A, OVERSCAN, OVERSCAN}));
    // The sixteen EGA colours are already in the palette, so none of these lookups appended
    // anything.
    EXPECT_EQ(palette_count, 16);
}

TEST_F(Remap, DitherMatchInEveryMode)
{
    // One colour in one mode with the entry it must give. The same entry is expected from the
    // direct match and by way of the palette index.
    struct match_case {
        rgb colour;
        int32_t mode;
        entry expected;
    };
    // Comments name what the result would be if the excluded pairs were offered.
    const match_case cases[] = {
        {{0xFF, 0x80, 0x00}, 0, {DITHER_FILL_A, 12, 0}},
        {{0xFF, 0x80, 0x00}, 1, {DITHER_HALF, 4, 14}},
        {{0xFF, 0x80, 0x00}, 2, {DITHER_QUARTER, 14, 12}},  // the quarter mix beats 4/14
        {{0xFF, 0x80, 0x00}, 3, {DITHER_QUARTER_ALT, 14, 12}},
        {{0xFF, 0x80, 0x00}, 4, {DITHER_FILL_A, 4, 14}},
        {{0xFF, 0x80, 0x00}, 5, {DITHER_FILL_B, 14, 12}},
        {{0x80, 0x80, 0x80}, 0, {DITHER_FILL_A, 3, 0}},
        {{0x80, 0x80, 0x80}, 1, {DITHER_HALF, 7, 8}},  // 7/8 and 8/7 tie: lower index
        {{0x80, 0x80, 0x80}, 2, {DITHER_HALF, 7, 8}},
        {{0x80, 0x80, 0x80}, 3, {DITHER_HALF, 7, 8}},
        {{0x80, 0x80, 0x80}, 4, {DITHER_FILL_A, 7, 8}},
        {{0x80, 0x80, 0x80}, 5, {DITHER_FILL_A, 7, 8}},
        {{0xC0, 0xC0, 0xC0}, 0, {DITHER_FILL_A, 7, 0}},
        {{0xC0, 0xC0, 0xC0}, 1, {DITHER_HALF, 7, 15}},  // offered: 10/13
        {{0xC0, 0xC0, 0xC0}, 2, {DITHER_QUARTER, 15, 7}},
        {{0xC0, 0xC0, 0xC0}, 3, {DITHER_QUARTER_ALT, 15, 7}},
        {{0xC0, 0xC0, 0xC0}, 4, {DITHER_FILL_A, 7, 15}},  // offered: 10/13
        {{0xC0, 0xC0, 0xC0}, 5, {DITHER_FILL_B, 15, 7}},
        {{0x40, 0x20, 0x10}, 0, {DITHER_FILL_A, 8, 0}},
        {{0x40, 0x20, 0x10}, 1, {DITHER_HALF, 0, 6}},
        {{0x40, 0x20, 0x10}, 2, {DITHER_HALF, 0, 6}},
        {{0x40, 0x20, 0x10}, 3, {DITHER_HALF, 0, 6}},
        {{0x40, 0x20, 0x10}, 4, {DITHER_FILL_B, 0, 6}},
        {{0x40, 0x20, 0x10}, 5, {DITHER_FILL_B, 0, 6}},
        {{0x20, 0xA0, 0xC0}, 0, {DITHER_FILL_A, 3, 0}},
        {{0x20, 0xA0, 0xC0}, 1, {DITHER_HALF, 3, 3}},
        {{0x20, 0xA0, 0xC0}, 2, {DITHER_QUARTER, 9, 3}},
        {{0x20, 0xA0, 0xC0}, 3, {DITHER_QUARTER_ALT, 9, 3}},
        {{0x20, 0xA0, 0xC0}, 4, {DITHER_FILL_B, 3, 3}},  // a pair of one colour: ties to b
        {{0x20, 0xA0, 0xC0}, 5, {DITHER_FILL_B, 9, 3}},
        {{0x7F, 0x00, 0x7F}, 0, {DITHER_FILL_A, 5, 0}},
        {{0x7F, 0x00, 0x7F}, 1, {DITHER_HALF, 5, 8}},  // offered: 0/13
        {{0x7F, 0x00, 0x7F}, 2, {DITHER_QUARTER, 0, 5}},
        {{0x7F, 0x00, 0x7F}, 3, {DITHER_QUARTER_ALT, 0, 5}},
        {{0x7F, 0x00, 0x7F}, 4, {DITHER_FILL_A, 5, 8}},  // offered: fill-b 0/13
        {{0x7F, 0x00, 0x7F}, 5, {DITHER_FILL_B, 0, 5}},
        {{0xE0, 0xE0, 0xA0}, 0, {DITHER_FILL_A, 14, 0}},
        {{0xE0, 0xE0, 0xA0}, 1, {DITHER_HALF, 7, 14}},
        {{0xE0, 0xE0, 0xA0}, 2, {DITHER_HALF, 7, 14}},  // offered: quarter 9/14
        {{0xE0, 0xE0, 0xA0}, 3, {DITHER_HALF, 7, 14}},  // offered: quarter-alt 9/14
        {{0xE0, 0xE0, 0xA0}, 4, {DITHER_FILL_B, 7, 14}},
        {{0xE0, 0xE0, 0xA0}, 5, {DITHER_FILL_B, 7, 14}},  // offered: fill-b 9/14
        {{0x30, 0x30, 0x30}, 0, {DITHER_FILL_A, 8, 0}},
        {{0x30, 0x30, 0x30}, 1, {DITHER_HALF, 0, 3}},  // offered: 0/7
        {{0x30, 0x30, 0x30}, 2, {DITHER_QUARTER, 0, 8}},
        {{0x30, 0x30, 0x30}, 3, {DITHER_QUARTER_ALT, 0, 8}},
        {{0x30, 0x30, 0x30}, 4, {DITHER_FILL_A, 0, 3}},  // offered: 0/7
        {{0x30, 0x30, 0x30}, 5, {DITHER_FILL_B, 0, 8}},
        {{0x00, 0x00, 0xFF}, 0, {DITHER_FILL_A, 9, 0}},
        {{0x00, 0x00, 0xFF}, 1, {DITHER_HALF, 1, 9}},
        {{0x00, 0x00, 0xFF}, 2, {DITHER_HALF, 1, 9}},
        {{0x00, 0x00, 0xFF}, 3, {DITHER_HALF, 1, 9}},
        {{0x00, 0x00, 0xFF}, 4, {DITHER_FILL_B, 1, 9}},
        {{0x00, 0x00, 0xFF}, 5, {DITHER_FILL_B, 1, 9}},
        {{0xFF, 0xFF, 0x00}, 0, {DITHER_FILL_A, 14, 0}},
        {{0xFF, 0xFF, 0x00}, 1, {DITHER_HALF, 14, 14}},
        {{0xFF, 0xFF, 0x00}, 4, {DITHER_FILL_B, 14, 14}},
        {{0xFF, 0xFF, 0x00}, 5, {DITHER_FILL_B, 14, 14}},
        {{0x80, 0x00, 0x00}, 0, {DITHER_FILL_A, 4, 0}},
        {{0x80, 0x00, 0x00}, 1, {DITHER_HALF, 4, 4}},  // offered: 0/12
        {{0x80, 0x00, 0x00}, 2, {DITHER_QUARTER, 0, 4}},
        {{0x80, 0x00, 0x00}, 3, {DITHER_QUARTER_ALT, 0, 4}},
        {{0x80, 0x00, 0x00}, 4, {DITHER_FILL_B, 4, 4}},  // offered: 0/12
        {{0x80, 0x00, 0x00}, 5, {DITHER_FILL_B, 0, 4}},
        {{0xAB, 0xAB, 0xAB}, 0, {DITHER_FILL_A, 7, 0}},
        {{0xAB, 0xAB, 0xAB}, 1, {DITHER_HALF, 7, 7}},
        {{0xAB, 0xAB, 0xAB}, 4, {DITHER_FILL_B, 7, 7}},
        {{0xAB, 0xAB, 0xAB}, 5, {DITHER_FILL_B, 7, 7}},
        {{0x63, 0x63, 0x63}, 0, {DITHER_FILL_A, 8, 0}},
        {{0x63, 0x63, 0x63}, 1, {DITHER_HALF, 8, 8}},            // offered: 0/15
        {{0x63, 0x63, 0x63}, 2, {DITHER_QUARTER, 7, 8}},         // offered: half 0/15
        {{0x63, 0x63, 0x63}, 3, {DITHER_QUARTER_ALT, 7, 8}},     // offered: half 0/15
        {{0x63, 0x63, 0x63}, 4, {DITHER_FILL_B, 8, 8}},          // offered: fill-a 0/15
        {{0x63, 0x63, 0x63}, 5, {DITHER_FILL_B, 7, 8}},          // offered: fill-a 0/15
        {{0x60, 0x90, 0x30}, 0, {DITHER_FILL_A, 2, 0}},
        {{0x60, 0x90, 0x30}, 1, {DITHER_HALF, 2, 6}},
        {{0x60, 0x90, 0x30}, 2, {DITHER_QUARTER, 6, 2}},         // offered: 4/2
        {{0x60, 0x90, 0x30}, 3, {DITHER_QUARTER_ALT, 6, 2}},     // offered: 4/2
        {{0x60, 0x90, 0x30}, 4, {DITHER_FILL_A, 2, 6}},
        {{0x60, 0x90, 0x30}, 5, {DITHER_FILL_B, 6, 2}},          // offered: 4/2
        {{0xD0, 0x40, 0xA0}, 0, {DITHER_FILL_A, 5, 0}},
        {{0xD0, 0x40, 0xA0}, 1, {DITHER_HALF, 4, 13}},
        {{0xD0, 0x40, 0xA0}, 2, {DITHER_HALF, 4, 13}},
        {{0xD0, 0x40, 0xA0}, 3, {DITHER_HALF, 4, 13}},
        {{0xD0, 0x40, 0xA0}, 4, {DITHER_FILL_B, 4, 13}},
        {{0xD0, 0x40, 0xA0}, 5, {DITHER_FILL_B, 4, 13}},
        {{0xAA, 0x10, 0x10}, 0, {DITHER_FILL_A, 4, 0}},
        {{0xAA, 0x10, 0x10}, 1, {DITHER_HALF, 4, 4}},
        {{0xAA, 0x10, 0x10}, 4, {DITHER_FILL_B, 4, 4}},
        {{0xAA, 0x10, 0x10}, 5, {DITHER_FILL_B, 4, 4}},
    };
    // Modes 4 and 5 take the pair that modes 1 and 2 find, then draw only the nearer of its two
    // colours. Orange in mode 1 is a half mix of 4 and 14, and mode 4 fills with 4; in mode 2 it
    // is 14 over 12, and mode 5 fills with 12.
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.colour << " mode " << c.mode);
        EXPECT_EQ(match(c.mode, c.colour), c.expected);
        // Matching looks the colour up, so it is in the palette now, once.
        uint8_t i = index_of(c.colour);
        // Indices 0 to 15 are the fixed EGA colours, so 16 or more shows that the colour was
        // appended rather than taken for one of them.
        EXPECT_GE(i, 16);
        // Through the palette entry under the EGA remapper: the same answer.
        remap_entry out{};
        // Only the index goes in here, so the colour is read back from the palette before it is
        // matched.
        remap_palette_entry(REMAPPER_EGA, c.mode, i, &out);
        EXPECT_EQ(of(out), c.expected);
    }
}

TEST_F(Remap, UnknownModeSetsTheColoursOfModeTwoAndKeepsTheDitherType)
{
    // There is no dither field, because an unknown mode leaves whatever type the entry had.
    struct mode_case {
        rgb colour;
        int32_t mode;
        int32_t a, b;
    };
    const mode_case cases[] = {
        {{0xFF, 0x80, 0x00}, -1, 14, 12},
        {{0xFF, 0x80, 0x00}, 6, 14, 12},
        {{0x80, 0x80, 0x80}, -1, 7, 8},
        {{0x80, 0x80, 0x80}, 6, 7, 8},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.colour << " mode " << c.mode);
        palette_colour colour = pc(c.colour);
        // The three starting types include one that no pattern uses, which shows that the old type
        // is kept without being checked. A caller with such a mode must set the type itself.
        for (uint32_t kept : {DITHER_NONE, DITHER_QUARTER, 99u}) {
            remap_entry out = {kept, 77, 77};
            dither_match(c.mode, &colour, &out);
            // Both colours are overwritten, 77 becoming 14 and 12 for orange, while the type next
            // to them stays.
            EXPECT_EQ(of(out), (entry{kept, c.a, c.b}));
        }
    }
}

TEST_F(Remap, CgaRemappersCollapseTheEgaMatch)
{
    struct cga_case {
        int32_t remapper, mode;
        rgb colour;
        entry expected;
    };
    // The EGA match comes first, then each of its two colours goes through the map and the dither
    // type stays. Orange in mode 2 is 14 over 12, which the CGA0B map turns into 6 over 4. Two EGA
    // colours can fall together: 9 over 3 becomes 10 over 10, still typed as a quarter pattern. In
    // mode 0 colour b is 0 and so becomes the background.
    const cga_case cases[] = {
        {REMAPPER_CGA0A, 0, {0xFF, 0x80, 0x00}, {DITHER_FILL_A, 12, OVERSCAN}},
        {REMAPPER_CGA0A, 2, {0xFF, 0x80, 0x00}, {DITHER_QUARTER, 14, 12}},
        {REMAPPER_CGA0B, 0, {0xFF, 0x80, 0x00}, {DITHER_FILL_A, 4, OVERSCAN}},
        {REMAPPER_CGA0B, 2, {0xFF, 0x80, 0x00}, {DITHER_QUARTER, 6, 4}},
        {REMAPPER_CGA1A, 0, {0xFF, 0x80, 0x00}, {DITHER_FILL_A, 13, OVERSCAN}},
        {REMAPPER_CGA1A, 2, {0xFF, 0x80, 0x00}, {DITHER_QUARTER, 11, 13}},
        {REMAPPER_CGA1B, 0, {0xFF, 0x80, 0x00}, {DITHER_FILL_A, 5, OVERSCAN}},
        {REMAPPER_CGA1B, 2, {0xFF, 0x80, 0x00}, {DITHER_QUARTER, 3, 5}},
        {REMAPPER_CGA2A, 0, {0xFF, 0x80, 0x00}, {DITHER_FILL_A, 12, OVERSCAN}},
        {REMAPPER_CGA2A, 2, {0xFF, 0x80, 0x00}, {DITHER_QUARTER, 11, 12}},
        {REMAPPER_CGA2B, 0, {0xFF, 0x80, 0x00}, {DITHER_FILL_A, 4, OVERSCAN}},
        {REMAPPER_CGA2B, 2, {0xFF, 0x80, 0x00}, {DITHER_QUARTER, 3, 4}},
        {REMAPPER_CGA0A, 2, {0x20, 0xA0, 0xC0}, {DITHER_QUARTER, 10, 10}},
        {REMAPPER_CGA1B, 2, {0x20, 0xA0, 0xC0}, {DITHER_QUARTER, 3, 3}},
        {REMAPPER_CGA0A, 0, {0xC0, 0xC0, 0xC0}, {DITHER_FILL_A, 14, OVERSCAN}},
        {REMAPPER_CGA1A, 2, {0xC0, 0xC0, 0xC0}, {DITHER_QUARTER, 15, 15}},
        {REMAPPER_CGA2B, 2, {0xC0, 0xC0, 0xC0}, {DITHER_QUARTER, 7, 7}},
        // EGA black and dark grey both become the background.
        {REMAPPER_CGA0A, 0, {0x40, 0x20, 0x10}, {DITHER_FILL_A, OVERSCAN, OVERSCAN}},
        {REMAPPER_CGA0A, 2, {0x40, 0x20, 0x10}, {DITHER_HALF, OVERSCAN, 12}},
        {REMAPPER_CGA0B, 2, {0x40, 0x20, 0x10}, {DITHER_HALF, OVERSCAN, 4}},
        {REMAPPER_CGA1A, 2, {0x40, 0x20, 0x10}, {DITHER_HALF, OVERSCAN, 13}},
        {REMAPPER_CGA1B, 2, {0x40, 0x20, 0x10}, {DITHER_HALF, OVERSCAN, 5}},
        {REMAPPER_CGA2A, 2, {0x40, 0x20, 0x10}, {DITHER_HALF, OVERSCAN, 12}},
        {REMAPPER_CGA2B, 2, {0x40, 0x20, 0x10}, {DITHER_HALF, OVERSCAN, 4}},
    };
    overscan_index = OVERSCAN;
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.colour << " remapper " << c.remapper << " mode "
                                        << c.mode);
        uint8_t i = index_of(c.colour);
        // The entry starts with junk in all fields, so none of the expected values can be left
        // over from the case before.
        remap_entry out = {77, 77, 77};
        remap_palette_entry(c.remapper, c.mode, i, &out);
        EXPECT_EQ(of(out), c.expected);
    }
}

TEST_F(Remap, NoRemapperClearsAndUnknownRemapperLeavesTheEntry)
{
    uint8_t i = index_of({0xFF, 0x80, 0x00});
    // The starting entry is nonzero in every field, so clearing it and leaving it alone give
    // different results.
    remap_entry out = {DITHER_HALF, 3, 4};
    remap_palette_entry(REMAPPER_NONE, REMAPPER_MODE_QUARTER, i, &out);
    EXPECT_EQ(of(out), (entry{DITHER_NONE, 0, 0}));
    for (int32_t remapper : {-1, 8, 1000}) {
        out = {DITHER_HALF, 3, 4};
        remap_palette_entry(remapper, REMAPPER_MODE_QUARTER, i, &out);
        EXPECT_EQ(of(out), (entry{DITHER_HALF, 3, 4})) << "remapper " << remapper;
    }
}

TEST_F(Remap, RemapperChangeRecomputesEveryEntryInUse)
{
    uint8_t orange = index_of({0xFF, 0x80, 0x00});
    uint8_t silver = index_of({0xC0, 0xC0, 0xC0});
    // Entry 100 lies past the 18 in use. It must keep this value, which shows that the
    // recomputation stops at palette_count.
    remap_table[100] = {DITHER_HALF, 3, 4};  // beyond the entries in use
    rec_reset();
    // The base is read after both colours were appended, since each append raises the revision
    // too.
    uint32_t revision = palette_revision;

    palette_set_remapper(REMAPPER_EGA, REMAPPER_MODE_QUARTER);
    EXPECT_EQ(palette_remapper, REMAPPER_EGA);
    EXPECT_EQ(palette_remapper_mode, REMAPPER_MODE_QUARTER);
    // The whole change counts as one revision, however many entries it recomputes.
    EXPECT_EQ(palette_revision, revision + 1);
    EXPECT_EQ(of(remap_table[orange]), (entry{DITHER_QUARTER, 14, 12}));
    EXPECT_EQ(of(remap_table[silver]), (entry{DITHER_QUARTER, 15, 7}));
    EXPECT_EQ(of(remap_table[9]), (entry{DITHER_FILL_A, 9, 9}));
    EXPECT_EQ(of(remap_table[100]), (entry{DITHER_HALF, 3, 4}));
    EXPECT_EQ(palette_count, 18);
    // Changing the remapper alters only the table. The palette colours stay the same, so no video
    // slot is updated.
    EXPECT_TRUE(rec_calls().empty());

    // Set before the next change of remapper, which computes every entry anew with it.
    overscan_index = OVERSCAN;
    palette_set_remapper(REMAPPER_CGA0A, REMAPPER_MODE_NEAREST);
    EXPECT_EQ(of(remap_table[orange]), (entry{DITHER_FILL_A, 12, OVERSCAN}));
    EXPECT_EQ(of(remap_table[9]), (entry{DITHER_FILL_A, 10, 10}));
    EXPECT_EQ(of(remap_table[1]), (entry{DITHER_FILL_A, OVERSCAN, OVERSCAN}));

    // Back to none: every entry in use is zero again; the revision rises each time.
    palette_set_remapper(REMAPPER_NONE, REMAPPER_MODE_NEAREST);
    for (int32_t i = 0; i < palette_count; ++i)
        EXPECT_EQ(of(remap_table[i]), (entry{DITHER_NONE, 0, 0})) << "entry " << i;
    EXPECT_EQ(palette_revision, revision + 3);

    // An unknown remapper is stored as given and leaves the entries alone.
    palette_set_remapper(REMAPPER_EGA, REMAPPER_MODE_HALF);
    // The half mode entries were computed one call earlier. An unknown remapper leaves them
    // standing, but it still counts as a change in the revision.
    palette_set_remapper(42, 7);
    EXPECT_EQ(palette_remapper, 42);
    EXPECT_EQ(palette_remapper_mode, 7);
    EXPECT_EQ(of(remap_table[orange]), (entry{DITHER_HALF, 4, 14}));
    EXPECT_EQ(palette_revision, revision + 5);
}

// The rules behind the rows: the half pattern draws colour a where x + y is even, the quarter
// pattern where x and y are both even, and the alternate quarter where (x + 2y) % 4 is 3. Row 1 of
// the last one has it at x = 1 and 5, since 1 + 2 = 3 and 5 + 2 = 7.
TEST_F(Remap, PixelPatternsAreAnchoredToImageCoordinates)
{
    // Rows y = 0 to 3, columns x = 0 to 7: 'a' colour a, 'b' colour b.
    struct pattern_case {
        uint32_t dither;
        const char *rows[4];
    };
    const pattern_case cases[] = {
        {DITHER_FILL_A, {"aaaaaaaa", "aaaaaaaa", "aaaaaaaa", "aaaaaaaa"}},
        {DITHER_FILL_B, {"bbbbbbbb", "bbbbbbbb", "bbbbbbbb", "bbbbbbbb"}},
        {DITHER_QUARTER, {"abababab", "bbbbbbbb", "abababab", "bbbbbbbb"}},
        {DITHER_QUARTER_ALT, {"bbbabbba", "babbbabb", "bbbabbba", "babbbabb"}},
        {DITHER_HALF, {"abababab", "babababa", "abababab", "babababa"}},
    };
    // The three indices differ, so a pixel left at its own index shows as '?' and cannot pass for
    // colour a or b.
    constexpr uint8_t SLOT = 40, A = 20, B = 30;
    for (const auto &c : cases) {
        // The table is written directly, which tests the pixel step apart from the matching.
        remap_table[SLOT] = {c.dither, A, B};
        for (int16_t y = 0; y < 4; ++y) {
            std::string row;
            for (int16_t x = 0; x < 8; ++x) {
                uint8_t v = remap_pixel(SLOT, x, y);
                row += v == A ? 'a' : v == B ? 'b' : '?';
            }
            EXPECT_EQ(row, c.rows[y]) << "dither " << c.dither << " row " << y;
        }
    }

    // No dither, and unknown types, keep the pixel's own index.
    for (uint32_t dither : {DITHER_NONE, 6u, 99u, 0xFFFFFFFFu}) {
        remap_table[SLOT] = {dither, A, B};
        // The result is the index that was passed in, not colour a or b, so such an entry draws
        // the plain palette colour.
        EXPECT_EQ(remap_pixel(SLOT, 0, 0), SLOT) << "dither " << dither;
        EXPECT_EQ(remap_pixel(SLOT, 3, 1), SLOT) << "dither " << dither;
    }
}

// Where x + 2y is negative, its remainder by 4 lies between -3 and 0 and is never 3, so the
// alternate quarter pattern draws colour b there. The half and quarter patterns test for a
// remainder of 0 and carry on unbroken across zero.
TEST_F(Remap, PixelPatternsAtNegativeAndExtremeCoordinates)
{
    struct coord_case {
        uint32_t dither;
        int16_t x, y;
        char expected;
    };
    // Remainders truncate toward zero: -1 % 2 is -1, not 1.
    const coord_case cases[] = {
        {DITHER_HALF, -1, 0, 'b'},
        {DITHER_HALF, -1, -1, 'a'},
        {DITHER_HALF, -3, 0, 'b'},
        {DITHER_QUARTER, -2, -2, 'a'},
        {DITHER_QUARTER, -1, 0, 'b'},
        {DITHER_QUARTER, 0, -1, 'b'},
        {DITHER_QUARTER_ALT, -1, 0, 'b'},   // (-1) % 4 = -1
        {DITHER_QUARTER_ALT, -5, 0, 'b'},
        {DITHER_QUARTER_ALT, 5, -1, 'a'},   // 5 + 2 * -1 = 3
        {DITHER_QUARTER_ALT, 1, -1, 'b'},   // 1 - 2 = -1
        {DITHER_QUARTER_ALT, -3, 1, 'b'},   // -3 + 2 = -1
        {DITHER_QUARTER_ALT, 32767, 0, 'a'},
        {DITHER_QUARTER_ALT, 32767, 1, 'b'},
        {DITHER_QUARTER_ALT, -32768, 1, 'b'},
        {DITHER_HALF, 32767, -32768, 'b'},
        {DITHER_QUARTER, -32768, -32768, 'a'},
    };
    constexpr uint8_t SLOT = 40, A = 20, B = 30;
    // The extreme values also check the sums: 32767 + 2 * 1 = 32769 does not fit an int16_t, but
    // the addition is done in int and leaves remainder 1, colour b.
    for (const auto &c : cases) {
        remap_table[SLOT] = {c.dither, A, B};
        EXPECT_EQ(remap_pixel(SLOT, c.x, c.y), c.expected == 'a' ? A : B)
            << "dither " << c.dither << " at " << c.x << "," << c.y;
    }
}

TEST_F(Remap, ImageColourToPixelsUnderEga)
{
    // Light silver under quarter mode: white in one pixel of four, light grey
    // in the others, counted from the image's own corner.
    palette_set_remapper(REMAPPER_EGA, REMAPPER_MODE_QUARTER);
    // The remapper is already set, so the entry of this colour is computed as it is appended.
    uint8_t silver = index_of({0xC0, 0xC0, 0xC0});
    const char *expected[] = {"WgWg", "gggg", "WgWg"};
    for (int16_t y = 0; y < 3; ++y) {
        std::string row;
        for (int16_t x = 0; x < 4; ++x) {
            // The result is an EGA index that can be drawn as it is: 15 is white and 7 is light
            // grey.
            uint8_t v = remap_pixel(silver, x, y);
            row += v == 15 ? 'W' : v == 7 ? 'g' : '?';
        }
        EXPECT_EQ(row, expected[y]) << "row " << y;
    }
    // The EGA colours themselves are drawn as they are.
    EXPECT_EQ(remap_pixel(9, 1, 1), 9);
}

TEST_F(Remap, DitherHintWithoutRemapperNamesPaletteIndices)
{
    palette_colour src = {1, 2, 3}, a = {4, 5, 6}, b = {0x00, 0xAA, 0x00};
    // Source and colour a are new and take entries 16 and 17. Colour b is EGA green and is found
    // at index 2, so nothing is appended for it.
    palette_set_dither_hint(&src, DITHER_HALF, &a, &b);
    // Looked up in the order source, colour a, colour b.
    EXPECT_TRUE(palette_rgb[16].r == 1 && palette_rgb[16].g == 2 && palette_rgb[16].b == 3);
    EXPECT_TRUE(palette_rgb[17].r == 4 && palette_rgb[17].g == 5 && palette_rgb[17].b == 6);
    EXPECT_EQ(palette_count, 18);
    EXPECT_EQ(of(remap_table[16]), (entry{DITHER_HALF, 17, 2}));
    EXPECT_EQ(palette_revision, 3u);  // two colours appended, one hint
    // Only the two appended colours reach the video driver; storing the hint makes no call.
    EXPECT_EQ(rec_calls(), (std::vector<std::string>{"video.update_palette_slot(16)",
                                                     "video.update_palette_slot(17)"}));
    // In the half pattern pixel 0,0 has an even sum and takes colour a, entry 17. Pixel 1,0 has an
    // odd one and takes colour b, entry 2.
    EXPECT_EQ(remap_pixel(16, 0, 0), 17);
    EXPECT_EQ(remap_pixel(16, 1, 0), 2);

    // The dither type is stored as given; an unknown one draws the source colour.
    palette_set_dither_hint(&src, 7, &a, &b);
    EXPECT_EQ(of(remap_table[16]), (entry{7, 17, 2}));
    EXPECT_EQ(remap_pixel(16, 0, 0), 16);
    // All three colours were in the palette this time, so the hint alone raises the revision, from
    // 3 to 4.
    EXPECT_EQ(palette_revision, 4u);

    // An unknown remapper is treated as none.
    palette_set_remapper(9, 0);
    palette_set_dither_hint(&src, DITHER_FILL_B, &a, &b);
    // Colour a is stored as palette index 17. Under the EGA remapper it would be an index from 0
    // to 15.
    EXPECT_EQ(of(remap_table[16]), (entry{DITHER_FILL_B, 17, 2}));
}

TEST_F(Remap, DitherHintUnderEgaAndCgaUsesTheNearestEgaColours)
{
    palette_colour src = {0x12, 0x34, 0x56}, green = {0x00, 0xAA, 0x00},
                   reddish = {0xAA, 0x10, 0x10}, blue = {0x00, 0x00, 0xAA};

    palette_set_remapper(REMAPPER_EGA, REMAPPER_MODE_NEAREST);
    palette_set_dither_hint(&src, DITHER_QUARTER, &green, &reddish);
    uint8_t s = index_of({0x12, 0x34, 0x56});
    EXPECT_EQ(s, 16);
    // With a remapper in force the hint holds EGA indices: green is exactly colour 2, and the
    // reddish colour is nearest to 4. The type is the caller's, although nearest mode itself would
    // never choose a quarter pattern.
    EXPECT_EQ(of(remap_table[s]), (entry{DITHER_QUARTER, 2, 4}));
    // The appended colour b got its own entry under the remapper.
    EXPECT_EQ(of(remap_table[index_of({0xAA, 0x10, 0x10})]), (entry{DITHER_FILL_A, 4, 0}));

    overscan_index = OVERSCAN;
    palette_set_remapper(REMAPPER_CGA0A, REMAPPER_MODE_NEAREST);
    uint32_t revision = palette_revision;
    palette_set_dither_hint(&src, DITHER_HALF, &green, &reddish);
    // The EGA indices go through the CGA map as well: 2 becomes 10 and 4 becomes 12.
    EXPECT_EQ(of(remap_table[s]), (entry{DITHER_HALF, 10, 12}));
    palette_set_dither_hint(&src, DITHER_HALF, &blue, &green);
    // Blue is EGA 1, which the map sends to the background, so the overscan index takes its place.
    EXPECT_EQ(of(remap_table[s]), (entry{DITHER_HALF, OVERSCAN, 10}));
    // Two hints make two revisions. Every colour was in the palette already, so no append adds to
    // the count.
    EXPECT_EQ(palette_revision, revision + 2);
}

TEST_F(Remap, DitherHintIsLostWhenTheRemapperChanges)
{
    palette_set_remapper(REMAPPER_EGA, REMAPPER_MODE_QUARTER);
    palette_colour src = {0xFF, 0x80, 0x00}, a = {0xFF, 0xFF, 0xFF}, b = {0, 0, 0};
    palette_set_dither_hint(&src, DITHER_HALF, &a, &b);
    uint8_t s = index_of({0xFF, 0x80, 0x00});
    // The hint replaces the entry 14 over 12 that the matcher had computed for orange when it was
    // appended.
    EXPECT_EQ(of(remap_table[s]), (entry{DITHER_HALF, 15, 0}));

    // The same remapper and mode again still recomputes the entry.
    palette_set_remapper(REMAPPER_EGA, REMAPPER_MODE_QUARTER);
    // A hint lives only in the table entry. Recomputing starts from the palette colour again, so a
    // caller has to give its hints anew after each change of remapper.
    EXPECT_EQ(of(remap_table[s]), (entry{DITHER_QUARTER, 14, 12}));

    // A reset drops it too.
    palette_set_dither_hint(&src, DITHER_HALF, &a, &b);
    // The reset also drops the appended colour itself, so s no longer names orange from here on.
    palette_reset();
    EXPECT_EQ(of(remap_table[s]), (entry{DITHER_NONE, 0, 0}));
}

TEST_F(Remap, DitherHintForAColourNotInTheFullPaletteIsIgnored)
{
    temp_dir dir;
    log_init(true);
    // The palette must be full before the hint is given; with room left, the unknown colour would
    // be appended and the hint accepted.
    fill_palette();
    palette_set_remapper(REMAPPER_EGA, REMAPPER_MODE_NEAREST);
    // Filling the palette made one video call for each new colour. They are cleared here so that
    // the empty record below speaks for the hint alone.
    rec_reset();
    auto table_before = remap_table;
    auto rgb_before = palette_rgb;
    uint32_t revision = palette_revision;

    // 12 34 56 is not in the palette; its nearest entry is 87, another colour.
    ASSERT_EQ(index_of({0x12, 0x34, 0x56}), 87);
    palette_colour src = {0x12, 0x34, 0x56}, a = {0xFF, 0xFF, 0xFF}, b = {0, 0, 0};
    palette_set_dither_hint(&src, DITHER_HALF, &a, &b);
    EXPECT_TRUE(remap_table == table_before);
    EXPECT_TRUE(palette_rgb == rgb_before);
    EXPECT_EQ(palette_revision, revision);
    EXPECT_TRUE(rec_calls().empty());

    // A colour that is in the full palette still takes its hint.
    rgb present = generated_entry(87);
    palette_colour exact = pc(present);
    palette_set_dither_hint(&exact, DITHER_HALF, &a, &b);
    // The colour equals entry 87 exactly, so the same index that was left alone above is now
    // overwritten.
    EXPECT_EQ(of(remap_table[87]), (entry{DITHER_HALF, 15, 0}));
    EXPECT_EQ(palette_revision, revision + 1);

    // The log is closed before it is read, so the text is in the file by then.
    log_close();
    log_init(false);
    // The whole file is compared, so the refused hint logs one line and the accepted one logs
    // nothing.
    EXPECT_EQ(read_host_file("quillamo.log"),
              "palette_set_dither_hint: colour 18, 52, 86 is not in the palette, hint ignored\n");
}

TEST_F(Remap, NearerOfTwoPrefersTheSecondOnTies)
{
    vec3 v = {0.5f, 0.0f, 0.0f};
    vec3 p = {0.4f, 0.0f, 0.0f}, q = {0.7f, 0.0f, 0.0f}, q_tie = {0.5f, 0.1f, 0.0f},
         p_tie = {0.5f, -0.1f, 0.0f};
    // The first point is 0.1 away and the second 0.2. Swapping the arguments gives the same
    // answer, so order plays no part while the distances differ.
    EXPECT_EQ(nearer_of_two(&v, &p, &q).L, 0.4f);
    EXPECT_EQ(nearer_of_two(&v, &q, &p).L, 0.4f);
    // Both points lie 0.1 from v on opposite sides, an exact tie in floating point, and the later
    // argument wins. A pair of one colour is such a tie too, which fits the fill-b results for 3/3
    // in the match table.
    EXPECT_EQ(nearer_of_two(&v, &p_tie, &q_tie).a, 0.1f);
    EXPECT_EQ(nearer_of_two(&v, &q_tie, &p_tie).a, -0.1f);
}

}  // namespace
