// The engine's picture: 8 bits per pixel, each pixel an index into the
// image's own 256-colour palette, with per-entry transparency, an optional
// colour key and an anchor point that drawing and hit tests are relative to.
// Images come from greyscale and indexed PNG files read through the virtual
// file system; the text renderer and the font loader make and fill their own.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

struct hw_image;
struct spng_ctx;

// Flip flags of every drawing and hit-test call. A flipped image is mirrored
// about its anchor pixel; other bits are passed to the video driver unchanged.
constexpr uint8_t FLIP_H = 1;  // left to right
constexpr uint8_t FLIP_V = 2;  // top to bottom

struct image_colour {
    uint8_t r, g, b;
};

// Limits of a loaded image: the pitch (width rounded up to a multiple of 4)
// and the height must fit their 16-bit fields.
constexpr uint32_t IMAGE_MAX_WIDTH = 65532;
constexpr uint32_t IMAGE_MAX_HEIGHT = 65535;

struct image {
    // The file the image was loaded from; null for text images. Owned,
    // allocated with malloc (strdup), freed with free.
    char *path = nullptr;
    // pitch x height bytes, one palette index per pixel, rows top to bottom;
    // the bytes from column width up to pitch are 0. Owned, allocated with
    // malloc/calloc, freed with free. Null until a load has got as far as the
    // image header; a load that fails after that keeps the buffer with the
    // rows decoded so far (the others 0), so a record with pixels is not
    // necessarily a whole image: image_load's result tells.
    uint8_t *pixels = nullptr;
    // The image's own colours; entries the file does not set stay black.
    std::array<image_colour, 256> palette{};
    // Per palette entry: 0 transparent, any other value opaque.
    std::array<uint8_t, 256> alpha{};
    uint16_t width = 0;
    uint16_t height = 0;
    int16_t origin_x = 0;  // column of the anchor pixel
    int16_t origin_y = 0;  // row of the anchor pixel
    uint16_t pitch = 0;    // bytes per row: width rounded up to a multiple of 4
    // A palette index that is also transparent; -1 (or anything outside
    // 0 to 255) for none.
    int16_t colour_key = -1;
    // The video driver's converted copy: made and replaced by the driver,
    // freed through its free_hw_image slot.
    hw_image *hw = nullptr;
};

// A new record with every alpha 255, then loaded from path when there is one.
// The record takes ownership of path (a malloc'd string, or null) and is
// returned also when loading failed; when loaded is given it receives
// image_load's result. Null only when memory for the record itself cannot be
// had (path is freed then).
image *image_create(char *path, int16_t origin_x, int16_t origin_y, int16_t colour_key,
                    int32_t *loaded = nullptr);
// Loads the PNG named by img->path into the record: 1 on success, 0 otherwise
// (each failure writes one debug-log line; a record or path that is missing
// fails silently). A failure before the image header is decoded leaves the
// record without pixels and of size 0; a later one leaves its size, palette,
// pixels and the rows decoded so far, the rows not decoded 0.
int32_t image_load(image *img);
// Frees the record and everything it owns, the driver's copy through the
// video driver. Does nothing for null.
void image_destroy(image *img);

// The read callback handed to libspng: reads exactly length bytes from the
// open PhysicsFS file in user. 0, or SPNG_IO_EOF at the end of the file, or
// SPNG_IO_ERROR.
int image_png_read(spng_ctx *ctx, void *user, void *dst, size_t length);
