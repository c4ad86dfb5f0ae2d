// The shared 256-entry palette that the video driver loads into the display.
// After a reset it holds the 16 EGA colours; its revision counter tells the
// video driver when converted images are out of date.
#pragma once

#include <array>
#include <cstdint>

struct palette_colour {
    uint8_t r, g, b;
};

extern int32_t palette_count;
extern uint32_t palette_revision;
extern std::array<palette_colour, 256> palette_rgb;
extern int32_t palette_remapper;
extern int32_t palette_remapper_mode;
extern uint8_t overscan_index;

extern const std::array<palette_colour, 16> ega_palette;

// Back to the 16 EGA colours, revision 0, no remapper, overscan colour 0.
void palette_reset();
