// PNG fixtures for the tests, written with libspng's encoder: greyscale and
// indexed images at every bit depth, the colour types the loader refuses,
// with or without a transparency chunk, interlaced or not, and a way to make
// a file whose header declares another size than its data holds.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct png_fixture {
    uint32_t width = 1;
    uint32_t height = 1;
    uint8_t colour_type = 0;  // 0 grey, 2 RGB, 3 indexed, 4 grey and alpha, 6 RGBA
    uint8_t bit_depth = 8;
    uint8_t interlace = 0;  // 1: Adam7
    // width x height x channels sample values, row by row, each within the bit depth.
    std::vector<uint16_t> samples;
    std::vector<std::array<uint8_t, 3>> palette;  // PLTE, written when not empty
    std::vector<uint8_t> trns_alpha;              // tRNS of an indexed image, when not empty
    std::optional<uint16_t> trns_grey;            // tRNS of a greyscale image
    // zlib level of the image data, 0 (stored: each row's bytes in order) to
    // 9; -1 leaves the encoder's default.
    int compression_level = -1;
};

// The bytes of the PNG file; throws std::runtime_error when the encoder refuses it.
std::string png_encode(const png_fixture &png);
// Writes the encoded fixture to a host file.
void write_png_file(const std::string &path, const png_fixture &png);
// The same file with the header's width and height replaced (and its CRC made
// right again), so that it declares a size its image data does not hold.
std::string png_with_declared_size(std::string png, uint32_t width, uint32_t height);
// The same file with its image data cut into IDAT chunks of at most
// data_per_chunk bytes each (CRCs made right), so that a file cut short at a
// chunk boundary still holds the chunks before it whole.
std::string png_with_idat_chunks(const std::string &png, size_t data_per_chunk);
// The file up to the end of its first `count` IDAT chunks, the rest cut off.
std::string png_cut_after_idat(const std::string &png, size_t count);
