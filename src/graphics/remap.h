// Palette remappers: every entry of the shared palette gets a remap entry, a
// solid EGA (or CGA) colour or two colours and an ordered-dither pattern, so a
// game drawn in up to 255 colours can look as it would on an EGA or CGA card.
// Matching is done in Oklab against the 16 EGA colours and their 50/50 and
// 25/75 mixes. Dither patterns are anchored to image coordinates.
#pragma once

#include <array>
#include <cstdint>

#include "graphics/palette.h"

// Remappers (palette_remapper).
constexpr int32_t REMAPPER_NONE = 0;   // every pixel keeps its palette index
constexpr int32_t REMAPPER_EGA = 1;    // the 16 EGA colours
constexpr int32_t REMAPPER_CGA0A = 2;  // background, light green, light red, yellow
constexpr int32_t REMAPPER_CGA0B = 3;  // background, green, red, brown
constexpr int32_t REMAPPER_CGA1A = 4;  // background, light cyan, light magenta, white
constexpr int32_t REMAPPER_CGA1B = 5;  // background, cyan, magenta, light grey
constexpr int32_t REMAPPER_CGA2A = 6;  // background, light cyan, light red, white
constexpr int32_t REMAPPER_CGA2B = 7;  // background, cyan, red, light grey

// Modes (palette_remapper_mode): what a colour that is not an EGA colour becomes.
constexpr int32_t REMAPPER_MODE_NEAREST = 0;          // nearest EGA colour, solid
constexpr int32_t REMAPPER_MODE_HALF = 1;             // nearest 50/50 mix, checkerboard
constexpr int32_t REMAPPER_MODE_QUARTER = 2;          // 25/75 mix if nearer than the 50/50 one
constexpr int32_t REMAPPER_MODE_QUARTER_ALT = 3;      // as 2, staggered 25/75 pattern
constexpr int32_t REMAPPER_MODE_HALF_NEAREST = 4;     // pair of mode 1, nearer colour solid
constexpr int32_t REMAPPER_MODE_QUARTER_NEAREST = 5;  // pair of mode 2, nearer colour solid

// Dither types (remap_entry::dither); values above 5 act as DITHER_NONE.
constexpr uint32_t DITHER_NONE = 0;          // the pixel's own palette index
constexpr uint32_t DITHER_FILL_A = 1;        // colour a everywhere
constexpr uint32_t DITHER_FILL_B = 2;        // colour b everywhere
constexpr uint32_t DITHER_QUARTER = 3;       // a where x and y are both even, else b
constexpr uint32_t DITHER_QUARTER_ALT = 4;   // a where (x + 2 * (y mod 2)) mod 4 = 3, else b
constexpr uint32_t DITHER_HALF = 5;          // a where x + y is even, else b

struct remap_entry {
    uint32_t dither;
    uint8_t colour_a;  // global palette indices
    uint8_t colour_b;
    bool operator==(const remap_entry &) const = default;
};

// One remap entry per palette index; part of the palette state, zeroed by a reset.
extern std::array<remap_entry, 256> remap_table;

// Matching tables, built on the first match and kept until the program ends.
// Mix entry a * 16 + b mixes EGA colours a and b (in the quarter table a fills
// one pixel in four); pairs that are never offered hold black, like entry 0,
// which comes first, so they are never chosen.
extern std::array<vec3, 16> ega_oklab;
extern std::array<vec3, 256> dither_mix_half;
extern std::array<vec3, 256> dither_mix_quarter;
extern bool dither_tables_built;

// p when p's squared Oklab distance to v is strictly smaller than q's, else q.
vec3 nearer_of_two(const vec3 *v, const vec3 *p, const vec3 *q);

// The EGA match of a colour for a mode. A mode outside 0 to 5 sets the two
// colours as mode 2 would and leaves out->dither as it was.
void dither_match(int32_t mode, const palette_colour *colour, remap_entry *out);

// The remap entry of palette entry `index` under a remapper and mode; a
// remapper outside 0 to 7 leaves *out untouched.
void remap_palette_entry(int32_t remapper, int32_t mode, uint8_t index, remap_entry *out);

// Switches the remapper: stores remapper and mode without a range test,
// recomputes the remap entry of every palette entry in use (dropping every
// dither hint) and raises the revision, so every converted image is rebuilt.
// The video driver's remapper slot calls this.
void palette_set_remapper(int32_t remapper, int32_t mode);

// Sets the remap entry of the source colour by hand: pixels of that colour
// become the pattern `dither` of colours a and b (matched to the remapper's
// colours). The source colour must be in the palette exactly (it is appended
// while there is room); otherwise the hint is ignored, so that it cannot land
// on whichever other colour happens to be nearest.
void palette_set_dither_hint(const palette_colour *src, uint32_t dither, const palette_colour *a,
                             const palette_colour *b);

// The palette index to store for a pixel of palette index `index` at column x,
// row y of its image.
uint8_t remap_pixel(uint8_t index, int16_t x, int16_t y);
