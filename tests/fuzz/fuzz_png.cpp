// libFuzzer target for the PNG loader (src/graphics/image.cpp), read through
// the virtual file system as the engine reads it. A refused or broken file is
// the expected answer to bad input; a crash, a leak, a hang or a read or
// write outside the pixels is the fault. A loaded image is then hit-tested
// and drawn, plain and as a 9-slice with geometry taken from the input, so the
// hit tests' pixel reads are checked against the record the loader built.
//
// libspng is not instrumented, so the fuzzer cannot find its way past chunk
// checksums on its own. The first input byte therefore picks a form: the rest
// as a file whose chunk CRCs are made right, or a file that libspng's encoder
// builds from a header, palette, transparency and rows taken from the input,
// then cut short or damaged (CRCs made right again) where the input says.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include <memory>
#include <vector>

#include <spng.h>

#include "drivers.h"
#include "fs.h"
#include "graphics/image.h"
#include "graphics/image_draw.h"

// The video table of this target (the others are null_tables.cpp's): only
// the blit, the screen size (which bounds a 9-slice's blits) and the release
// of a converted copy are ever called.
namespace {

// The blit checks what the driver relies on: a source rectangle that lies in
// the image after the driver's clamping is all it reads.
void fuzz_blit(image *img, int16_t, int16_t, uint8_t, int16_t sx0, int16_t sy0, int16_t sx1, int16_t sy1)
{
    if (!img || !img->pixels)
        abort();
    volatile uint8_t sink = 0;
    int32_t x0 = sx0 < 0 ? 0 : sx0, y0 = sy0 < 0 ? 0 : sy0;
    int32_t x1 = sx1 > img->width ? img->width : sx1, y1 = sy1 > img->height ? img->height : sy1;
    if (x0 < x1 && y0 < y1) {
        sink = sink + img->pixels[static_cast<size_t>(y0) * img->pitch + static_cast<size_t>(x0)];
        sink = sink + img->pixels[static_cast<size_t>(y1 - 1) * img->pitch + static_cast<size_t>(x1 - 1)];
    }
}

const video_driver fuzz_video = [] {
    video_driver v{};
    v.blit_image = fuzz_blit;
    v.get_screen_dims = [](uint16_t *width, uint16_t *height) {
        *width = 320;
        *height = 200;
    };
    v.free_hw_image = [](hw_image *) {};
    return v;
}();
}  // namespace

const video_driver &platform_video_driver = fuzz_video;

namespace {

// A directory of its own, mounted once as the whole search path; each input
// is written to one file in it.
std::string fuzz_mount()
{
    static std::string file;
    if (!file.empty())
        return file;
    char pattern[] = "/tmp/quillamo-fuzz-png-XXXXXX";
    if (!mkdtemp(pattern))
        abort();
    char *paths[] = {pattern};
    drivers_bind();
    fs_init("quillamo", 1, paths);
    file = std::string(pattern) + "/in.png";
    return file;
}

uint32_t be32(const uint8_t *p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// The loader asks for the declared size at once, as it must to keep one
// buffer of pitch x height bytes; sizes past 64 MiB would only trip the
// fuzzer's allocation limit. The unit tests cover the largest sizes.
bool declares_huge_image(const uint8_t *data, size_t size)
{
    if (size < 24 || memcmp(data + 12, "IHDR", 4) != 0)
        return false;
    uint64_t area = uint64_t(be32(data + 16)) * be32(data + 20);
    return area > (uint64_t(1) << 26);
}

uint32_t crc32_of(const uint8_t *data, size_t size)
{
    static uint32_t table[256];
    if (!table[1])
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[i] = c;
        }
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i)
        crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

// Makes the CRC of every whole chunk after the signature match its type and data.
void fix_crcs(std::vector<uint8_t> &png)
{
    size_t at = 8;
    while (at + 12 <= png.size()) {
        uint32_t length = be32(&png[at]);
        if (length > png.size() - at - 12)
            break;
        uint32_t crc = crc32_of(&png[at + 4], 4 + size_t(length));
        for (int i = 0; i < 4; ++i)
            png[at + 8 + length + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
        at += 12 + size_t(length);
    }
}

// Reads the input byte by byte; zeros once it runs out.
struct byte_source {
    const uint8_t *data;
    size_t size;
    size_t at = 0;
    uint8_t next() { return at < size ? data[at++] : 0; }
};

struct ctx_free {
    void operator()(spng_ctx *ctx) const { spng_ctx_free(ctx); }
};

// A PNG built by the encoder from the input, then cut or damaged; empty when
// the encoder refuses the header the input gave.
std::vector<uint8_t> encoded_png(byte_source in)
{
    static const uint8_t colour_types[] = {0, 3, 0, 3, 2, 4, 6};
    static const uint8_t depths[] = {1, 2, 4, 8, 16};
    spng_ihdr ihdr{};
    ihdr.color_type = colour_types[in.next() % sizeof colour_types];
    ihdr.bit_depth = depths[in.next() % sizeof depths];
    ihdr.width = 1u + in.next() % 96u;
    ihdr.height = 1u + in.next() % 96u;
    ihdr.interlace_method = in.next() & 1;
    uint8_t palette_entries = in.next();
    uint8_t trns = in.next();
    uint8_t change = in.next();
    uint32_t change_at = uint32_t(in.next()) | (uint32_t(in.next()) << 8);
    uint8_t change_xor = in.next();

    std::unique_ptr<spng_ctx, ctx_free> ctx(spng_ctx_new(SPNG_CTX_ENCODER));
    if (!ctx || spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1) || spng_set_ihdr(ctx.get(), &ihdr))
        return {};
    if (ihdr.color_type == 3) {
        spng_plte plte{};
        plte.n_entries = 1u + palette_entries % 256u;
        for (uint32_t i = 0; i < plte.n_entries; ++i)
            plte.entries[i] = {in.next(), in.next(), in.next(), 255};
        if (spng_set_plte(ctx.get(), &plte))
            return {};
    }
    if (trns & 0x80) {
        spng_trns t{};
        t.gray = static_cast<uint16_t>(in.next() | (in.next() << 8));
        t.n_type3_entries = 1u + trns % 128u;
        for (uint32_t i = 0; i < t.n_type3_entries; ++i)
            t.type3_alpha[i] = in.next();
        spng_set_trns(ctx.get(), &t);  // refused for some types: then without
    }
    size_t image_size = 0;
    static const uint32_t channels[] = {1, 0, 3, 1, 2, 0, 4};
    size_t row_bits = size_t(ihdr.width) * channels[ihdr.color_type] * ihdr.bit_depth;
    image_size = (row_bits + 7) / 8 * ihdr.height;
    std::vector<uint8_t> rows(image_size);
    for (uint8_t &b : rows)
        b = in.next();
    if (spng_encode_image(ctx.get(), rows.data(), rows.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE))
        return {};
    size_t length = 0;
    int error = 0;
    void *buffer = spng_get_png_buffer(ctx.get(), &length, &error);
    if (!buffer)
        return {};
    std::vector<uint8_t> png(static_cast<uint8_t *>(buffer), static_cast<uint8_t *>(buffer) + length);
    free(buffer);
    if (change % 3 == 1)
        png.resize(change_at % (png.size() + 1));
    else if (change % 3 == 2 && !png.empty()) {
        png[change_at % png.size()] ^= change_xor;
        fix_crcs(png);
    }
    return png;
}

// Geometry from the input's last bytes, small boxes so that a draw is quick.
struct probe {
    int16_t x, y, x1, y1, x2, y2;
    uint16_t w, h;
    uint8_t flags;
};

probe probe_from(const uint8_t *data, size_t size)
{
    uint8_t b[13] = {};
    for (size_t i = 0; i < sizeof b && i < size; ++i)
        b[i] = data[size - 1 - i];
    auto s16 = [&](int i) { return static_cast<int16_t>(b[i] | (b[i + 1] << 8)); };
    probe p{};
    p.x = s16(0);
    p.y = s16(2);
    p.x1 = static_cast<int16_t>(static_cast<int8_t>(b[4]));
    p.y1 = static_cast<int16_t>(static_cast<int8_t>(b[5]));
    p.x2 = static_cast<int16_t>(static_cast<int8_t>(b[6]));
    p.y2 = static_cast<int16_t>(static_cast<int8_t>(b[7]));
    p.w = static_cast<uint16_t>(b[8] % 64);
    p.h = static_cast<uint16_t>(b[9] % 64);
    p.flags = b[10];
    return p;
}

void exercise(image *img, const probe &p)
{
    image_draw(img, p.x, p.y, p.flags);
    image_draw_9slice(img, 0, 0, p.flags, p.w, p.h, p.x1, p.y1, p.x2, p.y2);
    for (int16_t dy = -1; dy <= 1; ++dy)
        for (int16_t dx = -1; dx <= 1; ++dx) {
            auto x = static_cast<int16_t>(p.x + dx * img->width), y = static_cast<int16_t>(p.y + dy * img->height);
            image_test_collision(img, x, y, true, p.flags);
            image_test_collision_9slice(img, static_cast<int16_t>(p.w / 2 + dx * p.w / 2),
                                        static_cast<int16_t>(p.h / 2 + dy * p.h / 2), true, p.flags, p.w, p.h,
                                        p.x1, p.y1, p.x2, p.y2);
        }
    image_test_collision(img, 0, 0, true, p.flags);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    std::vector<uint8_t> png;
    if (data[0] & 1) {
        png = encoded_png({data + 1, size - 1});
    } else {
        png.assign(data + 1, data + size);
        fix_crcs(png);
    }
    if (declares_huge_image(png.data(), png.size()))
        return 0;
    const std::string &file = fuzz_mount();
    FILE *out = fopen(file.c_str(), "wb");
    if (!out)
        abort();
    if (!png.empty() && fwrite(png.data(), 1, png.size(), out) != png.size())
        abort();
    fclose(out);

    image *img = image_create(strdup("in.png"), 0, 0, -1);
    if (!img)
        abort();
    // A record either loaded whole or holds no pixels and has size 0.
    if (!img->pixels && (img->width || img->height || img->pitch))
        abort();
    if (img->pixels) {
        if (img->pitch % 4 != 0 || img->pitch < img->width || img->pitch > img->width + 3)
            abort();
        exercise(img, probe_from(data, size));
    }
    image_destroy(img);
    return 0;
}
