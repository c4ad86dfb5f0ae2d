// The shared 256-entry palette that the video driver loads into the display.
// Images carry their own palettes; the video driver maps each of their colours
// to an index of this palette when it converts an image. After a reset it
// holds the 16 EGA colours and fills on demand; its revision counter tells the
// video driver when converted images are out of date.
#pragma once

#include <array>
#include <cstdint>

struct palette_colour {
    uint8_t r, g, b;
    bool operator==(const palette_colour &) const = default;
};

// An Oklab colour: lightness and the two opponent axes.
struct vec3 {
    float L, a, b;
};

// Entries in use: 16 after a reset, at most 255 (index 255 is never handed out).
extern int32_t palette_count;
// Rises by one for every appended colour, dither hint and remapper change.
extern uint32_t palette_revision;
// Entries from palette_count on are zero.
extern std::array<palette_colour, 256> palette_rgb;
extern int32_t palette_remapper;       // REMAPPER_* (graphics/remap.h)
extern int32_t palette_remapper_mode;  // REMAPPER_MODE_*
// Palette index of the border and clear colour.
extern uint8_t overscan_index;

// The standard 16-colour palette of the EGA, at indices 0 to 15 after a reset.
extern const std::array<palette_colour, 16> ega_palette;

// Back to the 16 EGA colours, revision 0, no remapper, every remap entry zero,
// overscan colour 0, no remembered answers.
void palette_reset();

// The palette index to use for a colour: the first entry equal to it; else the
// colour appended (announced to the video driver, revision + 1) while fewer
// than 255 entries are in use; else the nearest entry by the redmean distance.
// Answers are remembered until the next reset (they cannot change before it),
// so asking again for a colour costs no search.
uint8_t palette_get_index(uint8_t r, uint8_t g, uint8_t b);

// The Oklab coordinates of an 8-bit sRGB colour, in single precision.
void rgb_to_oklab(const palette_colour *rgb, vec3 *out);
