// Bitmap fonts in the binary BMFont format, version 3: glyph metrics and the
// names of page images (PNG files beside the font file) that hold the glyphs.
// The text layout and renderer (graphics/text.h) read the loaded record.
#pragma once

#include <cstddef>
#include <cstdint>

#include <physfs.h>

struct image;

// One character record, kept in memory exactly as the file stores it.
struct font_char {
    uint32_t id;      // Unicode code point
    uint16_t x;       // left edge of the glyph's rectangle in its page image
    uint16_t y;       // top edge of that rectangle
    uint16_t width;   // rectangle width
    uint16_t height;  // rectangle height
    int16_t xoffset;  // not used by the engine
    int16_t yoffset;  // vertical offset of the glyph from the top of the line
    int16_t xadvance; // not used by the engine
    uint8_t page;     // index of the page image
    uint8_t chnl;     // not used by the engine
};
static_assert(sizeof(font_char) == 20, "character records are 20 bytes as in the file");
static_assert(offsetof(font_char, page) == 18, "character records are laid out as in the file");

// A loaded font. Only outline, lineHeight, page_images, page_count, chars and
// char_count are used after loading; the other fields are kept as read.
struct font {
    // info block
    int32_t fontSize = 0;
    uint8_t bitField = 0;
    uint8_t charSet = 0;
    uint16_t stretchH = 0;
    uint8_t aa = 0;
    uint8_t paddingUp = 0;
    uint8_t paddingRight = 0;
    uint8_t paddingDown = 0;
    uint8_t paddingLeft = 0;
    uint8_t spacingHoriz = 0;
    uint8_t spacingVert = 0;
    uint8_t outline = 0;  // outline thickness in pixels
    // The font's name, always zero-terminated; null without an info block.
    // Owned, malloc'd.
    char *fontName = nullptr;
    // common block
    uint16_t lineHeight = 0;  // distance between lines
    uint16_t base = 0;
    uint16_t scaleW = 0;
    uint16_t scaleH = 0;
    uint16_t pages = 0;
    uint8_t commonBitField = 0;
    uint8_t alphaChnl = 0;
    uint8_t redChnl = 0;
    uint8_t greenChnl = 0;
    uint8_t blueChnl = 0;
    // One image per page name read, in file order, also for pages whose file
    // did not load (those have no pixels, or only the rows decoded before the
    // load failed). Owned (array malloc'd, images made by image_create).
    image **page_images = nullptr;
    uint32_t page_count = 0;
    // The character records in file order. Owned, malloc'd.
    font_char *chars = nullptr;
    uint32_t char_count = 0;
};

// Loads the font file at path (a malloc'd string, or null for no path; freed
// here on every path). Null when the file cannot be opened (a null path
// included, logged as "(null)") or is not a binary version 3 BMFont
// file; a malformed block is logged and skipped, and a block of an unknown
// type or one that runs past the end of the file ends loading with what was
// read before it.
font *create_font(char *path);
// Frees the font, its name, its characters and its page images. Null is fine.
void destroy_font(font *f);

// The block readers: each takes the open file positioned at the block's
// content, the block's size (which the caller has checked against the rest of
// the file) and the font, and leaves the file at the end of the block.
void font_load_info_block(PHYSFS_File *file, uint32_t size, font *f);
void font_load_common_block(PHYSFS_File *file, uint32_t size, font *f);
// Page names are relative to the directory of font_path.
void font_load_pages_block(PHYSFS_File *file, uint32_t size, font *f, const char *font_path);
void font_load_chars_block(PHYSFS_File *file, uint32_t size, font *f);
// Kerning pairs are not used: the block is skipped.
void font_load_kerning_block(PHYSFS_File *file, uint32_t size, font *f);
