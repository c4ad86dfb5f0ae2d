/*
 * Makes PNG bytes in memory for tests, in two ways. png_encode packs a fixture's samples into rows
 * and hands them, with the header, palette and transparency, to libspng. The remaining functions
 * take a finished file, walk its chunks or patch fixed offsets, and return a changed copy.
 * Whatever they rewrite gets a fresh CRC from zip_crc32, so a reader meets the intended damage and
 * not a checksum error.
 */
#include "png_writer.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>

#include <spng.h>

#include "temp_dir.h"
#include "zip_writer.h"

namespace {

// Unknown types count as one channel, so the sample check still works for them and the encoder
// gets to judge the type.
uint32_t channels_of(uint8_t colour_type)
{
    switch (colour_type) {
    case 2: return 3;
    case 4: return 2;
    case 6: return 4;
    default: return 1;
    }
}

// The rows in the encoder's input format: samples packed most significant
// bits first below 8 bits, one byte at 8, host-endian 16-bit words at 16;
// each row starts on a byte.
std::vector<uint8_t> pack_rows(const png_fixture &png)
{
    const size_t per_row = static_cast<size_t>(png.width) * channels_of(png.colour_type);
    // Rounds up to whole bytes: 3 samples of 2 bits are 6 bits, and (6 + 7) / 8 gives 1 byte.
    const size_t row_bytes = (per_row * png.bit_depth + 7) / 8;
    // The loops below index the samples without a check, so the count has to match exactly.
    if (png.samples.size() != per_row * png.height)
        throw std::runtime_error("png_encode: wrong number of samples");
    // Starts zeroed: the packing below 8 bits ORs into these bytes, and the padding at a row's end
    // stays 0.
    std::vector<uint8_t> rows(row_bytes * png.height);
    for (size_t y = 0; y < png.height; ++y) {
        uint8_t *out = rows.data() + y * row_bytes;
        for (size_t i = 0; i < per_row; ++i) {
            uint16_t v = png.samples[y * per_row + i];
            if (png.bit_depth == 16) {
                memcpy(out + 2 * i, &v, 2);
            } else if (png.bit_depth == 8) {
                out[i] = static_cast<uint8_t>(v);
            } else {
                size_t bit = i * png.bit_depth;
                // At depth 2, sample 1 starts at bit 2 and shifts by 8 - 2 - 2 = 4, so the value 3
                // becomes 0x30. A value wider than the depth would spill into its neighbour's
                // bits.
                out[bit / 8] |= static_cast<uint8_t>(v << (8 - png.bit_depth - bit % 8));
            }
        }
    }
    return rows;
}

// Frees the context on every way out of png_encode, including when check throws.
struct ctx_free {
    void operator()(spng_ctx *ctx) const { spng_ctx_free(ctx); }
};

void check(int code, const char *what)
{
    if (code != 0)
        throw std::runtime_error(std::string("png_encode: ") + what + ": " + spng_strerror(code));
}

// The casts to uint8_t come first because a plain char may be signed, and a byte of 0x80 or more
// would smear ones over the higher bits.
uint32_t read_be32(const std::string &s, size_t at)
{
    return (uint32_t(uint8_t(s[at])) << 24) | (uint32_t(uint8_t(s[at + 1])) << 16) |
           (uint32_t(uint8_t(s[at + 2])) << 8) | uint32_t(uint8_t(s[at + 3]));
}

void write_be32(std::string &s, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        s[at + i] = static_cast<char>(v >> (24 - 8 * i));
}

// One chunk of a PNG file: where it starts, its type and its data.
struct png_chunk {
    // Offset of the chunk's length field, which comes before the type.
    size_t at;
    std::string type;
    std::string data;
};

// The chunks after the signature, in file order; throws on a chunk that
// runs past the end of the file.
std::vector<png_chunk> chunks_of(const std::string &png)
{
    std::vector<png_chunk> chunks;
    size_t at = 8;
    // 12 bytes are the length, type and CRC, the smallest possible chunk; a shorter remainder is
    // ignored.
    while (at + 12 <= png.size()) {
        uint32_t length = read_be32(png, at);
        // The loop condition keeps this subtraction from wrapping, whereas adding a huge length to
        // `at` could overflow.
        if (length > png.size() - at - 12)
            throw std::runtime_error("png chunks: chunk runs past the end");
        chunks.push_back({at, png.substr(at + 4, 4), png.substr(at + 8, length)});
        at += 12 + length;
    }
    return chunks;
}

// The length field counts the data alone, while the CRC covers type and data. The type has to be
// four characters long, or the layout shifts.
std::string chunk_bytes(const std::string &type, const std::string &data)
{
    std::string out(8, '\0');
    write_be32(out, 0, static_cast<uint32_t>(data.size()));
    out.replace(4, 4, type);
    out += data;
    std::string crc(4, '\0');
    std::string covered = type + data;
    write_be32(crc, 0, zip_crc32(covered.data(), covered.size()));
    return out + crc;
}

}  // namespace

std::string png_with_idat_chunks(const std::string &png, size_t data_per_chunk)
{
    // With a step of 0 the cutting loop below would never advance.
    if (data_per_chunk == 0)
        throw std::runtime_error("png_with_idat_chunks: empty chunks");
    std::string head = png.substr(0, 8), data, tail;
    bool idat_written = false;
    for (const png_chunk &c : chunks_of(png)) {
        if (c.type == "IDAT") {
            data += c.data;
            continue;
        }
        // The first chunk after the image data triggers the writing, once all data is joined. 25
        // bytes at 10 per chunk become chunks of 10, 10 and 5.
        if (!data.empty() && !idat_written) {
            for (size_t at = 0; at < data.size(); at += data_per_chunk)
                tail += chunk_bytes("IDAT", data.substr(at, data_per_chunk));
            idat_written = true;
        }
        (idat_written ? tail : head) += chunk_bytes(c.type, c.data);
    }
    if (!idat_written)
        throw std::runtime_error("png_with_idat_chunks: no image data before the end chunk");
    return head + tail;
}

// The cut falls after the CRC of the matching chunk, so that chunk stays whole. A count of 0
// matches nothing and throws.
std::string png_cut_after_idat(const std::string &png, size_t count)
{
    size_t seen = 0;
    for (const png_chunk &c : chunks_of(png)) {
        if (c.type == "IDAT" && ++seen == count)
            return png.substr(0, c.at + 12 + c.data.size());
    }
    throw std::runtime_error("png_cut_after_idat: not that many image data chunks");
}

std::string png_encode(const png_fixture &png)
{
    std::vector<uint8_t> rows = pack_rows(png);
    std::unique_ptr<spng_ctx, ctx_free> ctx(spng_ctx_new(SPNG_CTX_ENCODER));
    if (!ctx)
        throw std::runtime_error("png_encode: no encoder context");
    // Has to be set before encoding, since the finished file is fetched from the library's own
    // buffer at the end.
    check(spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1), "buffer");

    spng_ihdr ihdr{};
    ihdr.width = png.width;
    ihdr.height = png.height;
    ihdr.bit_depth = png.bit_depth;
    ihdr.color_type = png.colour_type;
    ihdr.interlace_method = png.interlace;
    check(spng_set_ihdr(ctx.get(), &ihdr), "IHDR");
    if (png.compression_level >= 0)
        check(spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_LEVEL, png.compression_level), "level");

    if (!png.palette.empty()) {
        spng_plte plte{};
        plte.n_entries = static_cast<uint32_t>(png.palette.size());
        for (size_t i = 0; i < png.palette.size(); ++i)
            plte.entries[i] = {png.palette[i][0], png.palette[i][1], png.palette[i][2], 255};
        check(spng_set_plte(ctx.get(), &plte), "PLTE");
    }
    if (!png.trns_alpha.empty() || png.trns_grey) {
        spng_trns trns{};
        trns.gray = png.trns_grey.value_or(0);
        trns.n_type3_entries = static_cast<uint32_t>(png.trns_alpha.size());
        for (size_t i = 0; i < png.trns_alpha.size(); ++i)
            trns.type3_alpha[i] = png.trns_alpha[i];
        check(spng_set_trns(ctx.get(), &trns), "tRNS");
    }

    // SPNG_FMT_PNG takes the rows in the layout pack_rows made; finalizing also writes the end
    // chunk.
    check(spng_encode_image(ctx.get(), rows.data(), rows.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE),
          "image");
    size_t length = 0;
    int error = 0;
    // The caller owns this buffer, so it is copied into the string and then freed.
    void *buffer = spng_get_png_buffer(ctx.get(), &length, &error);
    check(error, "buffer");
    std::string bytes(static_cast<const char *>(buffer), length);
    free(buffer);
    return bytes;
}

void write_png_file(const std::string &path, const png_fixture &png)
{
    write_host_file(path, png_encode(png));
}

std::string png_with_declared_size(std::string png, uint32_t width, uint32_t height)
{
    // Signature (8), IHDR length (4) and type (4), then width and height; the
    // CRC covers the type and the 13 data bytes.
    constexpr size_t type_at = 12, data_at = 16, crc_at = 16 + 13;
    // The size test comes first, so the two reads after it stay inside the string.
    if (png.size() < crc_at + 4 || png.compare(type_at, 4, "IHDR") != 0 || read_be32(png, 8) != 13)
        throw std::runtime_error("png_with_declared_size: no IHDR");
    write_be32(png, data_at, width);
    write_be32(png, data_at + 4, height);
    write_be32(png, crc_at, zip_crc32(png.data() + type_at, 4 + 13));
    return png;
}
