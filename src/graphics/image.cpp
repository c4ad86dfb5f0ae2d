#include "graphics/image.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include <spng.h>

#include "drivers.h"
#include "fs_file.h"
#include "log.h"

namespace {

constexpr uint8_t COLOUR_TYPE_GREY = 0;
constexpr uint8_t COLOUR_TYPE_INDEXED = 3;

// Where each Adam7 pass starts and steps along a row. The progressive decoder
// places a pass's pixels at their own columns of the row buffer and leaves the
// others alone, so only those columns belong to the row it delivers.
constexpr uint32_t ADAM7_X_START[7] = {0, 4, 0, 2, 0, 1, 0};
constexpr uint32_t ADAM7_X_STEP[7] = {8, 8, 4, 4, 2, 2, 1};

struct spng_ctx_deleter {
    void operator()(spng_ctx *ctx) const { spng_ctx_free(ctx); }
};
struct free_deleter {
    void operator()(void *p) const { free(p); }
};
using spng_ctx_ptr = std::unique_ptr<spng_ctx, spng_ctx_deleter>;
using byte_buffer = std::unique_ptr<uint8_t[], free_deleter>;

// Closes the file when the load ends, after the decoder context (declared
// later, so destroyed first) is freed.
struct open_file {
    PHYSFS_File *f;
    ~open_file() { fs_close(f); }
};

void set_grey_palette(image *img, uint8_t bit_depth)
{
    if (bit_depth > 8)
        return;  // 16-bit samples are not palette indices
    uint32_t count = 1u << bit_depth;
    uint32_t step = 255 / (count - 1);
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t grey = static_cast<uint8_t>(i * step);
        img->palette[i] = {grey, grey, grey};
    }
}

void load_palette_and_alpha(spng_ctx *ctx, image *img, const spng_ihdr &ihdr)
{
    spng_trns trns{};
    bool has_trns = spng_get_trns(ctx, &trns) == 0;
    if (ihdr.color_type == COLOUR_TYPE_INDEXED) {
        spng_plte plte{};
        if (spng_get_plte(ctx, &plte) == 0)
            for (uint32_t i = 0; i < plte.n_entries && i < 256; ++i)
                img->palette[i] = {plte.entries[i].red, plte.entries[i].green, plte.entries[i].blue};
        if (has_trns)
            for (uint32_t i = 0; i < trns.n_type3_entries && i < 256; ++i)
                img->alpha[i] = trns.type3_alpha[i];
        return;
    }
    set_grey_palette(img, ihdr.bit_depth);
    // The grey sample value is the pixel index, so that grey becomes transparent.
    if (has_trns && trns.gray <= 255)
        img->alpha[trns.gray] = 0;
}

// Unpacks the packed samples of one decoded row into one byte per pixel, most
// significant bits first; for an interlaced pass only that pass's columns.
void unpack_row(const uint8_t *row, uint8_t *out, uint32_t width, uint8_t bit_depth,
                uint32_t first, uint32_t step)
{
    if (bit_depth == 8) {
        // One sample a byte, as most images are: no unpacking at all.
        if (step == 1 && first < width)
            memcpy(out + first, row + first, width - first);
        else
            for (uint32_t x = first; x < width; x += step)
                out[x] = row[x];
        return;
    }
    const uint32_t per_byte = 8u / bit_depth;
    const uint32_t mask = (1u << bit_depth) - 1u;
    for (uint32_t x = first; x < width; x += step) {
        uint32_t shift = 8u - bit_depth * (x % per_byte + 1u);
        out[x] = static_cast<uint8_t>((row[x / per_byte] >> shift) & mask);
    }
}

// Decodes every row into img->pixels; the code that ended the loop, SPNG_EOI
// after the last row.
int decode_rows(spng_ctx *ctx, image *img, const spng_ihdr &ihdr, uint8_t *row)
{
    const uint32_t width = img->width;
    for (;;) {
        spng_row_info info{};
        int code = spng_get_row_info(ctx, &info);
        if (code != 0)
            return code;
        // Cleared for every row: an interlaced pass fills only its own columns.
        memset(row, 0, width);
        code = spng_decode_row(ctx, row, width);
        if (ihdr.bit_depth == 16)
            log_debug("image_load: How the hell do you have a %d bit image\n", ihdr.bit_depth);
        else if ((code == 0 || code == SPNG_EOI) && info.row_num < img->height) {
            uint32_t first = 0, step = 1;
            if (ihdr.interlace_method != 0 && info.pass >= 0 && info.pass < 7) {
                first = ADAM7_X_START[info.pass];
                step = ADAM7_X_STEP[info.pass];
            }
            unpack_row(row, img->pixels + static_cast<size_t>(info.row_num) * img->pitch, width,
                       ihdr.bit_depth, first, step);
        }
        if (code != 0)
            return code;
    }
}

int32_t decode_image(spng_ctx *ctx, image *img)
{
    spng_ihdr ihdr{};
    int code = spng_get_ihdr(ctx, &ihdr);
    if (code != 0) {
        log_debug("image_load: Failed to fetch IHDR! %s\n", spng_strerror(code));
        return 0;
    }
    if (ihdr.color_type != COLOUR_TYPE_GREY && ihdr.color_type != COLOUR_TYPE_INDEXED) {
        log_debug("image_load: Image %s is not grayscale or paletted! %d\n", img->path, ihdr.color_type);
        return 0;
    }
    // Beyond these the 16-bit fields would wrap and the buffer would not match them.
    if (ihdr.width > IMAGE_MAX_WIDTH || ihdr.height > IMAGE_MAX_HEIGHT) {
        log_debug("image_load: Image %s is too large! %ux%u\n", img->path, ihdr.width, ihdr.height);
        return 0;
    }
    code = spng_decode_image(ctx, nullptr, 0, SPNG_FMT_PNG, SPNG_DECODE_PROGRESSIVE);
    if (code != 0) {
        log_debug("image_load: Error decoding image: %d\n", code);
        return 0;
    }

    const uint32_t pitch = (ihdr.width + 3u) & ~3u;
    img->pixels = static_cast<uint8_t *>(calloc(static_cast<size_t>(pitch) * ihdr.height, 1));
    if (!img->pixels) {
        log_debug("image_load: Out of memory for image %s\n", img->path);
        return 0;
    }
    // From here on a failure keeps the record as far as it got: its size,
    // its palette and the rows decoded so far, the others 0. A font page cut
    // short still shows the glyphs in its first rows.
    img->width = static_cast<uint16_t>(ihdr.width);
    img->height = static_cast<uint16_t>(ihdr.height);
    img->pitch = static_cast<uint16_t>(pitch);
    load_palette_and_alpha(ctx, img, ihdr);

    byte_buffer row(static_cast<uint8_t *>(calloc(ihdr.width, 1)));
    if (!row) {
        log_debug("image_load: Out of memory for image %s\n", img->path);
        return 0;
    }
    code = decode_rows(ctx, img, ihdr, row.get());
    if (code != SPNG_EOI) {
        log_debug("image_load: Expected EOI, got %d\n", code);
        return 0;
    }
    return 1;
}

}  // namespace

int image_png_read(spng_ctx *, void *user, void *dst, size_t length)
{
    auto *f = static_cast<PHYSFS_File *>(user);
    if (length == 0)
        return 0;  // nothing to read is not a failure (fs_fread counts no element)
    if (fs_fread(dst, length, 1, f) == 1)
        return 0;
    return fs_feof(f) ? SPNG_IO_EOF : SPNG_IO_ERROR;
}

int32_t image_load(image *img)
{
    if (!img || !img->path)
        return 0;
    PHYSFS_File *f = fs_fopen(img->path, "rb");
    if (!f) {
        log_debug("image_load: Failed to open image: %s\n", img->path);
        return 0;
    }
    open_file file{f};
    spng_ctx_ptr ctx(spng_ctx_new(0));
    if (!ctx) {
        log_debug("image_load: Failed to create SPNG context!\n");
        return 0;
    }
    int code = spng_set_png_stream(ctx.get(), image_png_read, f);
    if (code != 0) {
        log_debug("image_load: Failed to set PNG file! %s\n", spng_strerror(code));
        return 0;
    }
    return decode_image(ctx.get(), img);
}

image *image_create(char *path, int16_t origin_x, int16_t origin_y, int16_t colour_key,
                    int32_t *loaded)
{
    if (loaded)
        *loaded = 0;
    image *img = new (std::nothrow) image{};
    if (!img) {
        free(path);
        return nullptr;
    }
    img->path = path;
    img->origin_x = origin_x;
    img->origin_y = origin_y;
    img->colour_key = colour_key;
    img->alpha.fill(255);
    int32_t result = image_load(img);
    if (loaded)
        *loaded = result;
    return img;
}

void image_destroy(image *img)
{
    if (!img)
        return;
    free(img->pixels);
    if (img->hw)
        video_drv->free_hw_image(img->hw);
    free(img->path);
    delete img;
}
