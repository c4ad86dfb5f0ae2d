// BMFont fixtures for the tests: binary version 3 font files built block by
// block (1 info, 2 common, 3 pages, 4 chars, 5 kerning pairs), so that tests
// can make fonts with chosen glyphs as well as files with malformed blocks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct bmfont_char {
    uint32_t id = 0;
    uint16_t x = 0, y = 0, width = 0, height = 0;
    int16_t xoffset = 0, yoffset = 0, xadvance = 0;
    uint8_t page = 0, chnl = 15;
};

struct bmfont_kerning_pair {
    uint32_t first = 0, second = 0;
    int16_t amount = 0;
};

struct bmfont_fixture {
    // info block
    int16_t font_size = 12;
    uint8_t bit_field = 0, char_set = 0;
    uint16_t stretch_h = 100;
    uint8_t aa = 1, padding_up = 0, padding_right = 0, padding_down = 0, padding_left = 0;
    uint8_t spacing_horiz = 0, spacing_vert = 0, outline = 0;
    std::string name = "Fixture";  // written with its terminating zero
    // common block
    uint16_t line_height = 10, base = 8, scale_w = 256, scale_h = 256;
    uint8_t common_bit_field = 0, alpha_chnl = 0, red_chnl = 4, green_chnl = 4, blue_chnl = 4;
    // pages block; the common block's page count is their number
    std::vector<std::string> pages;
    // chars block
    std::vector<bmfont_char> chars;
    // kerning block, written only when with_kerning is set
    bool with_kerning = false;
    std::vector<bmfont_kerning_pair> kerning;
};

// The four bytes "BMF" and the version byte.
std::string bmfont_signature(uint8_t version = 3);
// One block: the type byte, the 32-bit little-endian size, then the content.
std::string bmfont_block(uint8_t type, const std::string &content);
// Little-endian helpers for hand-made contents.
std::string bmfont_u16(uint16_t v);
std::string bmfont_u32(uint32_t v);

// The contents of each block of a fixture, without the block header.
std::string bmfont_info_content(const bmfont_fixture &font);
std::string bmfont_common_content(const bmfont_fixture &font);
std::string bmfont_pages_content(const bmfont_fixture &font);
std::string bmfont_char_record(const bmfont_char &ch);
std::string bmfont_chars_content(const bmfont_fixture &font);
std::string bmfont_kerning_content(const bmfont_fixture &font);

// A whole file: the signature and the blocks info, common, pages, chars and,
// when asked for, kerning.
std::string bmfont_encode(const bmfont_fixture &font);
// Writes the encoded fixture to a host file.
void write_bmfont_file(const std::string &path, const bmfont_fixture &font);
