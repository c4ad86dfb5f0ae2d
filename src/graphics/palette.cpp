#include "graphics/palette.h"

#include <algorithm>

int32_t palette_count = 0;  // every field stays zero until the first reset
uint32_t palette_revision = 0;
std::array<palette_colour, 256> palette_rgb;
int32_t palette_remapper = 0;
int32_t palette_remapper_mode = 0;
uint8_t overscan_index = 0;

const std::array<palette_colour, 16> ega_palette = {{
    {0x00, 0x00, 0x00}, {0x00, 0x00, 0xAA}, {0x00, 0xAA, 0x00}, {0x00, 0xAA, 0xAA},
    {0xAA, 0x00, 0x00}, {0xAA, 0x00, 0xAA}, {0xAA, 0x55, 0x00}, {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55}, {0x55, 0x55, 0xFF}, {0x55, 0xFF, 0x55}, {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0x55}, {0xFF, 0xFF, 0xFF},
}};

void palette_reset()
{
    palette_rgb.fill({0, 0, 0});
    std::copy(ega_palette.begin(), ega_palette.end(), palette_rgb.begin());
    palette_count = 16;
    palette_revision = 0;
    palette_remapper = 0;
    palette_remapper_mode = 0;
    // The border colour index goes back too, so it never points past the entries in use.
    overscan_index = 0;
}
