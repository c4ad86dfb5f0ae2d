#include "graphics/palette.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "drivers.h"
#include "graphics/remap.h"

// Every field stays zero until the first reset: a colour asked for before it
// is appended from index 0, and the reset discards it.
int32_t palette_count = 0;
uint32_t palette_revision = 0;
std::array<palette_colour, 256> palette_rgb;
int32_t palette_remapper = 0;
int32_t palette_remapper_mode = 0;
uint8_t overscan_index = 0;
std::array<remap_entry, 256> remap_table;

const std::array<palette_colour, 16> ega_palette = {{
    {0x00, 0x00, 0x00}, {0x00, 0x00, 0xAA}, {0x00, 0xAA, 0x00}, {0x00, 0xAA, 0xAA},
    {0xAA, 0x00, 0x00}, {0xAA, 0x00, 0xAA}, {0xAA, 0x55, 0x00}, {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55}, {0x55, 0x55, 0xFF}, {0x55, 0xFF, 0x55}, {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0x55}, {0xFF, 0xFF, 0xFF},
}};

namespace {

// Appending stops here, so index 255 is never handed out.
constexpr int32_t PALETTE_MAX_ENTRIES = 255;

// Integer form of the redmean colour distance: red and blue are weighted by
// the mean red, green counts four times. Every term is non-negative.
uint32_t redmean_distance(const palette_colour &p, uint8_t r, uint8_t g, uint8_t b)
{
    int32_t rm = (p.r + r) >> 1;
    int32_t dr = p.r - r;
    int32_t dg = p.g - g;
    int32_t db = p.b - b;
    int32_t d = (((512 + rm) * dr * dr) >> 8) + 4 * dg * dg + (((767 - rm) * db * db) >> 8);
    return static_cast<uint32_t>(d);
}

// Only a strictly smaller distance replaces the best, so ties go to the lower index.
uint8_t palette_nearest(uint8_t r, uint8_t g, uint8_t b)
{
    uint32_t best = std::numeric_limits<uint32_t>::max();
    uint8_t best_index = 0;
    for (int32_t i = 0; i < palette_count; ++i) {
        uint32_t d = redmean_distance(palette_rgb[i], r, g, b);
        if (d < best) {
            best = d;
            best_index = static_cast<uint8_t>(i);
        }
    }
    return best_index;
}

uint8_t palette_append(uint8_t r, uint8_t g, uint8_t b)
{
    int32_t i = palette_count;
    // Colour and count first: computing the remap entry looks this colour up
    // again and must find it here.
    palette_rgb[i] = {r, g, b};
    palette_count = i + 1;
    remap_palette_entry(palette_remapper, palette_remapper_mode, static_cast<uint8_t>(i),
                        &remap_table[i]);
    video_drv->update_palette_slot(static_cast<uint8_t>(i));
    ++palette_revision;
    return static_cast<uint8_t>(i);
}

// Answers given since the last reset, remembered by colour. Between resets
// entries are only appended, never changed, so an answer holds until the next
// reset: an exact match stays the first equal entry (appends come after it),
// and the nearest entry is only sought once the palette is full.
struct remembered_answer {
    uint32_t rgb;   // r << 16 | g << 8 | b
    int16_t index;  // -1: nothing remembered here
};

constexpr size_t REMEMBERED_SLOTS = 256;

std::array<remembered_answer, REMEMBERED_SLOTS> remembered = [] {
    std::array<remembered_answer, REMEMBERED_SLOTS> slots;
    slots.fill({0, -1});
    return slots;
}();

uint32_t packed_rgb(uint8_t r, uint8_t g, uint8_t b)
{
    return static_cast<uint32_t>(r) << 16 | static_cast<uint32_t>(g) << 8 | b;
}

remembered_answer &slot_of(uint32_t rgb)
{
    // Fibonacci hashing: the top 8 bits of the product.
    return remembered[(rgb * 2654435769u) >> 24];
}

// Kept out of line, so that a remembered answer costs a few instructions.
[[gnu::noinline]] uint8_t palette_search(uint8_t r, uint8_t g, uint8_t b)
{
    const palette_colour wanted = {r, g, b};
    for (int32_t i = 0; i < palette_count; ++i) {
        if (palette_rgb[i] == wanted)
            return static_cast<uint8_t>(i);
    }
    if (palette_count < PALETTE_MAX_ENTRIES)
        return palette_append(r, g, b);
    return palette_nearest(r, g, b);
}

// sRGB decoding to linear light. The threshold is 0.0405 (the sRGB standard
// has 0.04045); no 8-bit value lies between the two.
float srgb_to_linear(uint8_t k)
{
    float v = k / 255.0f;
    if (v >= 0.0405f)
        return powf((v + 0.055f) / 1.055f, 2.4f);
    return v / 12.92f;
}

}  // namespace

void palette_reset()
{
    palette_rgb.fill({0, 0, 0});
    std::copy(ega_palette.begin(), ega_palette.end(), palette_rgb.begin());
    palette_count = 16;
    remap_table.fill({DITHER_NONE, 0, 0});
    palette_revision = 0;
    palette_remapper = REMAPPER_NONE;
    palette_remapper_mode = REMAPPER_MODE_NEAREST;
    // The border colour goes back too, so it never names an entry the reset dropped.
    overscan_index = 0;
    remembered.fill({0, -1});
}

uint8_t palette_get_index(uint8_t r, uint8_t g, uint8_t b)
{
    const uint32_t rgb = packed_rgb(r, g, b);
    if (const remembered_answer &known = slot_of(rgb); known.index >= 0 && known.rgb == rgb)
        return static_cast<uint8_t>(known.index);
    // Searched first, stored after: an append looks the same colour up again
    // while it computes the remap entry, and may store into this slot.
    const uint8_t index = palette_search(r, g, b);
    slot_of(rgb) = {rgb, index};
    return index;
}

void rgb_to_oklab(const palette_colour *rgb, vec3 *out)
{
    float r = srgb_to_linear(rgb->r);
    float g = srgb_to_linear(rgb->g);
    float b = srgb_to_linear(rgb->b);

    float l = 0.4122214708f * r + 0.5363325363f * g + 0.0514459929f * b;
    float m = 0.2119034982f * r + 0.6806995451f * g + 0.1073969566f * b;
    float s = 0.0883024619f * r + 0.2817188376f * g + 0.6299787005f * b;

    float l_ = cbrtf(l);
    float m_ = cbrtf(m);
    float s_ = cbrtf(s);

    out->L = 0.2104542553f * l_ + 0.7936177850f * m_ - 0.0040720468f * s_;
    out->a = 1.9779984951f * l_ - 2.4285922050f * m_ + 0.4505937099f * s_;
    out->b = 0.0259040371f * l_ + 0.7827717662f * m_ - 0.8086757660f * s_;
}
