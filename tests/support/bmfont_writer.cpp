/*
 * Turns a bmfont_fixture into the bytes of a font file by joining strings. Integer helpers produce
 * the little-endian fields, the content functions join those in file order, bmfont_block puts a
 * header before each content, and bmfont_encode chains the blocks behind the signature. Nothing is
 * checked, so a field goes out just as the fixture holds it.
 */
#include "bmfont_writer.h"

#include "temp_dir.h"

// The low byte goes first: 0x0102 gives the bytes 02 01. The braces build the string from a list
// of characters, so zero bytes are kept.
std::string bmfont_u16(uint16_t v)
{
    return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}

std::string bmfont_u32(uint32_t v)
{
    return bmfont_u16(static_cast<uint16_t>(v & 0xFFFF)) + bmfont_u16(static_cast<uint16_t>(v >> 16));
}

namespace {

std::string u8(uint8_t v)
{
    return std::string(1, static_cast<char>(v));
}

// The cast keeps the two's complement bits, so -2 is written as FE FF.
std::string s16(int16_t v)
{
    return bmfont_u16(static_cast<uint16_t>(v));
}

}  // namespace

std::string bmfont_signature(uint8_t version)
{
    return std::string("BMF") + u8(version);
}

// The size counts the content alone, not the five header bytes: type 1 with three bytes of content
// starts 01 03 00 00 00.
std::string bmfont_block(uint8_t type, const std::string &content)
{
    return u8(type) + bmfont_u32(static_cast<uint32_t>(content.size())) + content;
}

std::string bmfont_info_content(const bmfont_fixture &font)
{
    return s16(font.font_size) + u8(font.bit_field) + u8(font.char_set) + bmfont_u16(font.stretch_h) +
           u8(font.aa) + u8(font.padding_up) + u8(font.padding_right) + u8(font.padding_down) +
           u8(font.padding_left) + u8(font.spacing_horiz) + u8(font.spacing_vert) + u8(font.outline) +
           font.name + std::string(1, '\0');
}

std::string bmfont_common_content(const bmfont_fixture &font)
{
    return bmfont_u16(font.line_height) + bmfont_u16(font.base) + bmfont_u16(font.scale_w) +
           bmfont_u16(font.scale_h) + bmfont_u16(static_cast<uint16_t>(font.pages.size())) +
           u8(font.common_bit_field) + u8(font.alpha_chnl) + u8(font.red_chnl) + u8(font.green_chnl) +
           u8(font.blue_chnl);
}

std::string bmfont_pages_content(const bmfont_fixture &font)
{
    std::string content;
    // Names are written at their own lengths, without padding.
    for (const std::string &page : font.pages)
        content += page + std::string(1, '\0');
    return content;
}

// A record is 20 bytes: 4 for the id, 14 for seven 16-bit fields and 2 for page and channel.
std::string bmfont_char_record(const bmfont_char &ch)
{
    return bmfont_u32(ch.id) + bmfont_u16(ch.x) + bmfont_u16(ch.y) + bmfont_u16(ch.width) +
           bmfont_u16(ch.height) + s16(ch.xoffset) + s16(ch.yoffset) + s16(ch.xadvance) + u8(ch.page) +
           u8(ch.chnl);
}

std::string bmfont_chars_content(const bmfont_fixture &font)
{
    std::string content;
    for (const bmfont_char &ch : font.chars)
        content += bmfont_char_record(ch);
    return content;
}

std::string bmfont_kerning_content(const bmfont_fixture &font)
{
    std::string content;
    for (const bmfont_kerning_pair &pair : font.kerning)
        content += bmfont_u32(pair.first) + bmfont_u32(pair.second) + s16(pair.amount);
    return content;
}

std::string bmfont_encode(const bmfont_fixture &font)
{
    std::string file = bmfont_signature() + bmfont_block(1, bmfont_info_content(font)) +
                       bmfont_block(2, bmfont_common_content(font)) +
                       bmfont_block(3, bmfont_pages_content(font)) +
                       bmfont_block(4, bmfont_chars_content(font));
    // An empty kerning list with the flag set still writes a block, of size 0.
    if (font.with_kerning)
        file += bmfont_block(5, bmfont_kerning_content(font));
    return file;
}

void write_bmfont_file(const std::string &path, const bmfont_fixture &font)
{
    write_host_file(path, bmfont_encode(font));
}
