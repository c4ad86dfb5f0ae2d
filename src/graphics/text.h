// Text as an image: UTF-8 text is split into words, the words are laid out in
// lines no wider than a given width (a wider word widens the layout), the
// lines are aligned, and the glyphs of a bitmap font are copied from its page
// images into a new image whose palette gives the glyph bodies (page value
// 255) one colour and their outlines (page value 127) another.
#pragma once

#include <cstddef>
#include <cstdint>

#include "graphics/image.h"

struct font;

// The widest and tallest layout that still fits an image's 16-bit fields.
constexpr uint32_t TEXT_MAX_WIDTH = IMAGE_MAX_WIDTH;
constexpr uint32_t TEXT_MAX_HEIGHT = IMAGE_MAX_HEIGHT;

// Alignments of create_text_layout; any other value aligns left.
constexpr int32_t TEXT_ALIGN_CENTRE = 2;
constexpr int32_t TEXT_ALIGN_RIGHT = 3;

struct text_glyph {
    uint32_t char_index;  // index of the character in the font's chars
    uint16_t x;           // left edge relative to the word's left edge
    // Top relative to the line's top: the character's yoffset plus the
    // outline, in 16-bit arithmetic (a negative offset stays negative when
    // read as a signed number).
    uint16_t y;
};

struct text_word {
    uint16_t x;       // left edge in its line, after alignment
    uint16_t width;   // the pen position after the last glyph
    uint16_t height;  // the font's lineHeight + 2 x outline
    text_glyph *glyphs;  // owned, malloc'd
    uint32_t glyph_count;
    uint8_t is_break;  // 1 for a line break, 0 for a word
};

struct text_line {
    uint16_t y;       // top of the line in the layout
    uint16_t width;   // the last word's x plus its width; 0 without words
    uint16_t height;  // the font's lineHeight + 2 x outline
    text_word **words;  // owned array of owned words, left to right
    uint32_t word_count;
};

struct text_layout {
    struct font *font;  // not owned
    text_line **lines;  // owned array of owned lines, top to bottom
    uint32_t line_count;
    uint16_t width;   // the requested width, raised to the widest word's
    uint16_t height;  // the last line's y plus its height
};

// The next code point of zero-terminated UTF-8 text, the cursor moved past it.
// A malformed or truncated sequence is logged and gives 0; a truncated one
// moves the cursor past the zero byte that cut it short. No cursor: 0.
uint32_t iter_utf8(const char **cursor);

// The glyphs of one word of length bytes; characters the font lacks are
// logged and left out. Null without text or font. The text must be followed,
// at or after text[length], by a zero byte (as Lua strings are): decoding a
// malformed sequence at the end of the word looks ahead up to that zero.
// A word whose pen ends below 0 or passes TEXT_MAX_WIDTH gets the width
// 65535, which no layout accepts.
text_word *create_text_word(const char *text, size_t length, const font *f);

// Lays out length bytes of text (zero-terminated at text[length]) in lines no
// wider than width, aligned by align. Null without text or font, and when
// the layout would be wider than TEXT_MAX_WIDTH or taller than
// TEXT_MAX_HEIGHT (logged). An empty text gives a layout without lines.
text_layout *create_text_layout(const char *text, size_t length, font *f, uint16_t width,
                                int32_t align);

// A new image of the layout's size: pixels 0 where there is no text (the
// colour key), 127 for outlines and 255 for glyph bodies, with the border
// and text colours at those palette entries and every other entry black.
// Null for no layout (or one too wide for an image).
image *text_to_image(const text_layout *layout, image_colour text_colour, image_colour border_colour);

// Frees the layout, its lines, their words and glyphs. Null is fine.
void destroy_text_layout(text_layout *layout);
// Frees one word and its glyphs. Null is fine.
void destroy_text_word(text_word *word);
