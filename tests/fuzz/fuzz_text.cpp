// libFuzzer target for UTF-8 decoding, text layout and rendering over
// arbitrary bytes, with a small fixed font held in memory. The first byte
// picks the alignment and the font (with or without outline), the next two
// the requested width; the rest is the text. Besides crashes, the layout's
// own invariants are checked: every word lies inside its line, every line
// inside the layout, and the layout fits an image.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "drivers.h"
#include "graphics/font.h"
#include "graphics/image.h"
#include "graphics/text.h"

// The video table of this target (the others are null_tables.cpp's): it
// never draws, so no slot is ever called.
namespace {
const video_driver fuzz_video{};
}  // namespace

const video_driver &platform_video_driver = fuzz_video;

namespace {

constexpr uint16_t PAGE_WIDTH = 16;
constexpr uint16_t PAGE_HEIGHT = 8;
constexpr uint64_t MAX_RENDERED_PIXELS = 1u << 22;

image *make_page()
{
    image *page = image_create(nullptr, 0, 0, 0);
    page->width = PAGE_WIDTH;
    page->height = PAGE_HEIGHT;
    page->pitch = PAGE_WIDTH;
    page->pixels = static_cast<uint8_t *>(malloc(PAGE_WIDTH * PAGE_HEIGHT));
    static const uint8_t levels[3] = {0, 127, 255};
    for (uint32_t i = 0; i < PAGE_WIDTH * PAGE_HEIGHT; ++i)
        page->pixels[i] = levels[(i % PAGE_WIDTH + 2 * (i / PAGE_WIDTH)) % 3];
    return page;
}

font_char glyph(uint32_t id, uint16_t x, uint16_t y, uint16_t w, uint16_t h, int16_t yoffset, uint8_t page = 0)
{
    return font_char{id, x, y, w, h, 0, yoffset, static_cast<int16_t>(w), page, 0};
}

// Glyphs of every kind the renderer tells apart: ordinary, reaching above the
// line, below it, past the page, wholly outside it, without width, on a page
// the font lacks, multi-byte, and code point 0 (what bad sequences give).
font *make_font(uint8_t outline)
{
    static const font_char chars[] = {
        glyph(' ', 0, 0, 3, 0, 0),      glyph('a', 0, 0, 5, 3, 2),      glyph('b', 5, 0, 6, 4, 0),
        glyph('c', 0, 3, 3, 3, -2),     glyph('d', 0, 0, 2, 2, 30),     glyph('e', 14, 6, 5, 5, 0),
        glyph('f', 20, 0, 3, 3, 0),     glyph('g', 0, 0, 0, 3, 0),      glyph('h', 0, 0, 2, 2, 0, 1),
        glyph('i', 0, 0, 1, 8, -32768), glyph(0xE9, 11, 0, 2, 2, 1),    glyph(0x20AC, 13, 0, 3, 2, 0),
        glyph(0x1F600, 0, 5, 2, 2, 0),  glyph(0, 1, 1, 4, 4, 1),        glyph('W', 0, 0, 9000, 8, 0),
    };
    font *f = new font{};
    f->outline = outline;
    f->lineHeight = 9;
    f->char_count = sizeof chars / sizeof chars[0];
    f->chars = static_cast<font_char *>(malloc(sizeof chars));
    memcpy(f->chars, chars, sizeof chars);
    f->page_count = 1;
    f->page_images = static_cast<image **>(malloc(sizeof(image *)));
    f->page_images[0] = make_page();
    return f;
}

void check(bool ok, const char *what)
{
    if (!ok) {
        fprintf(stderr, "fuzz_text: %s\n", what);
        abort();
    }
}

void check_layout(const text_layout *layout, uint16_t requested)
{
    check(layout->width >= requested, "layout narrower than requested");
    check(layout->width <= TEXT_MAX_WIDTH, "layout too wide for an image");
    uint32_t bottom = 0;
    for (uint32_t i = 0; i < layout->line_count; ++i) {
        const text_line *line = layout->lines[i];
        check(line->y >= bottom, "lines overlap");
        bottom = static_cast<uint32_t>(line->y) + line->height;
        check(line->width <= layout->width, "line wider than the layout");
        for (uint32_t j = 0; j < line->word_count; ++j)
            check(line->words[j]->is_break == 0, "a break kept in a line");
    }
    check(bottom == layout->height, "height is not the last line's bottom");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static font *fonts[2] = {make_font(0), make_font(2)};
    if (size < 3)
        return 0;
    const int32_t align = data[0] & 3;
    font *f = fonts[(data[0] >> 2) & 1];
    const uint16_t width = static_cast<uint16_t>(data[1] | (data[2] << 8));
    // The layout reads the text as zero-terminated, as Lua strings are.
    std::vector<char> text(data + 3, data + size);
    const size_t length = text.size();
    text.push_back('\0');
    text_layout *layout = create_text_layout(text.data(), length, f, width, align);
    if (!layout)
        return 0;
    check_layout(layout, width);
    if (static_cast<uint64_t>(layout->width) * layout->height <= MAX_RENDERED_PIXELS) {
        image *img = text_to_image(layout, {255, 255, 0}, {0, 0, 255});
        check(img && img->pixels && img->width == layout->width && img->height == layout->height,
              "rendered image does not match the layout");
        image_destroy(img);
    }
    destroy_text_layout(layout);
    return 0;
}
