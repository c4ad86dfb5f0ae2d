#include "graphics/image_draw.h"

#include <algorithm>
#include <cstdint>

#include "drivers.h"

namespace {

bool fits_int16(int32_t v) { return v >= INT16_MIN && v <= INT16_MAX; }

// Whether the pixel at (column, row) of the stored image is drawn: neither
// the colour key nor of alpha 0 (partial alpha counts as solid).
bool pixel_is_solid(const image *img, int32_t column, int32_t row)
{
    uint8_t value = img->pixels[static_cast<size_t>(row) * img->pitch + static_cast<size_t>(column)];
    if (value == img->colour_key)
        return false;
    return img->alpha[value] != 0;
}

// The screen's size: the pieces of a 9-slice that fall wholly outside it are
// not drawn, so a box of any size costs no more than one that covers the
// screen.
struct screen_area {
    int32_t width, height;
};

screen_area screen_area_of_driver()
{
    uint16_t width = 0, height = 0;
    video_drv->get_screen_dims(&width, &height);
    return {width, height};
}

// Whether the span [at, at + size) reaches into [0, limit).
bool span_visible(int32_t at, int32_t size, int32_t limit)
{
    return size > 0 && at < limit && at + size > 0;
}

// One piece of a 9-slice, from source [sx0, sx1) x [sy0, sy1) to (x, y).
// Positions are worked out in 32 bits; a piece that shows nothing on the
// screen is left out, and so is one whose position the driver's 16-bit
// coordinates cannot hold, instead of being wrapped onto the screen.
void blit_piece(image *img, const screen_area &screen, int32_t x, int32_t y, uint8_t flags,
                int32_t sx0, int32_t sy0, int32_t sx1, int32_t sy1)
{
    if (!span_visible(x, sx1 - sx0, screen.width) || !span_visible(y, sy1 - sy0, screen.height))
        return;
    if (!fits_int16(x) || !fits_int16(y))
        return;
    video_drv->blit_image(img, static_cast<int16_t>(x), static_cast<int16_t>(y), flags,
                          static_cast<int16_t>(sx0), static_cast<int16_t>(sy0),
                          static_cast<int16_t>(sx1), static_cast<int16_t>(sy1));
}

// Where a 9-slice's columns and rows lie, in 32 bits so that no loop over
// them can wrap. The band is clamped to the image; an empty or reversed band
// has width 0 and no tiles.
struct slice_axis {
    int32_t band_start;  // x1 or y1
    int32_t band_end;    // x2 or y2
    int32_t band;        // the tile size, bw or bh; 0 when there is no centre
    int32_t far;         // box column or row where the right column or bottom row starts
    int32_t size;        // the image's width or height
};

slice_axis slice_axis_of(int32_t image_size, uint16_t box_size, int16_t start, int16_t end)
{
    slice_axis a{};
    a.size = image_size;
    a.band_start = std::clamp<int32_t>(start, 0, image_size);
    a.band_end = std::clamp<int32_t>(end, 0, image_size);
    a.band = std::max<int32_t>(0, a.band_end - a.band_start);
    a.far = box_size - (image_size - a.band_end);
    return a;
}

// The box offset of the first tile of the centre (band > 0) that reaches
// screen position 0 or beyond when the box starts at `at`: the tiles before
// it lie wholly before the screen and are passed over without a step each.
int32_t first_visible_tile(const slice_axis &a, int32_t at)
{
    // Tile n ends at at + band_start + (n + 1) * band; it reaches the screen
    // when that end is above 0, i.e. when n * band > short_by.
    const int32_t short_by = -(at + a.band_start + a.band);
    if (short_by < 0)
        return a.band_start;
    return a.band_start + (short_by / a.band + 1) * a.band;
}

// The source column (or row) shown at box column p, or false where nothing is
// drawn (the centre of an empty band). The right column takes precedence over
// the left where they overlap, as in the drawing.
bool slice_map(const slice_axis &a, int32_t p, int32_t *source)
{
    if (p >= a.far)
        *source = p - a.far + a.band_end;
    else if (p < a.band_start)
        *source = p;
    else if (a.band > 0)
        *source = a.band_start + (p - a.band_start) % a.band;
    else
        return false;
    return true;
}

// One row of the box at screen row y, from source rows [sy0, sy1): the left
// piece, the tiles of the centre columns (the last one cut short) and the
// right piece; only those that reach the screen.
void blit_slice_row(image *img, const screen_area &screen, int32_t x, int32_t y, uint8_t flags,
                    const slice_axis &cols, int32_t sy0, int32_t sy1)
{
    if (!span_visible(y, sy1 - sy0, screen.height))
        return;
    blit_piece(img, screen, x, y, flags, 0, sy0, cols.band_start, sy1);
    if (cols.band > 0) {
        for (int32_t k = first_visible_tile(cols, x); k < cols.far && x + k < screen.width; k += cols.band)
            blit_piece(img, screen, x + k, y, flags, cols.band_start, sy0,
                       cols.band_start + std::min(cols.far - k, cols.band), sy1);
    }
    blit_piece(img, screen, x + cols.far, y, flags, cols.band_end, sy0, cols.size, sy1);
}

}  // namespace

void image_draw(image *img, int16_t x, int16_t y, uint8_t flags)
{
    // A record without pixels (a failed load) has nothing to show.
    if (!img || !img->pixels)
        return;
    int32_t left = (flags & FLIP_H) ? x - (img->width - 1 - img->origin_x) : x - img->origin_x;
    int32_t top = (flags & FLIP_V) ? y - (img->height - 1 - img->origin_y) : y - img->origin_y;
    video_drv->blit_image(img, static_cast<int16_t>(left), static_cast<int16_t>(top), flags, 0, 0,
                          static_cast<int16_t>(img->width), static_cast<int16_t>(img->height));
}

bool image_test_collision(const image *img, int16_t x, int16_t y, bool use_mask, uint8_t flags)
{
    if (!img)
        return false;
    // The columns the image covers relative to its anchor, mirrored about the
    // anchor column with FLIP_H; rows likewise.
    const int32_t width = img->width, height = img->height;
    const int32_t left = (flags & FLIP_H) ? img->origin_x + 1 - width : -img->origin_x;
    const int32_t top = (flags & FLIP_V) ? img->origin_y + 1 - height : -img->origin_y;
    if (x < left || x >= left + width || y < top || y >= top + height)
        return false;
    if (!use_mask)
        return true;
    if (!img->pixels)
        return false;
    int32_t column = (flags & FLIP_H) ? img->origin_x - x : img->origin_x + x;
    int32_t row = (flags & FLIP_V) ? img->origin_y - y : img->origin_y + y;
    return pixel_is_solid(img, column, row);
}

void image_draw_9slice(image *img, int16_t x, int16_t y, uint8_t flags, uint16_t w, uint16_t h,
                       int16_t x1, int16_t y1, int16_t x2, int16_t y2)
{
    if (!img || !img->pixels)
        return;
    const screen_area screen = screen_area_of_driver();
    const slice_axis cols = slice_axis_of(img->width, w, x1, x2);
    const slice_axis rows = slice_axis_of(img->height, h, y1, y2);
    blit_slice_row(img, screen, x, y, flags, cols, 0, rows.band_start);
    if (rows.band > 0) {
        for (int32_t r = first_visible_tile(rows, y); r < rows.far && y + r < screen.height; r += rows.band)
            blit_slice_row(img, screen, x, y + r, flags, cols, rows.band_start,
                           rows.band_start + std::min(rows.far - r, rows.band));
    }
    blit_slice_row(img, screen, x, y + rows.far, flags, cols, rows.band_end, rows.size);
}

bool image_test_collision_9slice(const image *img, int16_t x, int16_t y, bool use_mask,
                                 uint8_t flags, uint16_t w, uint16_t h, int16_t x1, int16_t y1,
                                 int16_t x2, int16_t y2)
{
    if (!img)
        return false;
    if (x < 0 || y < 0 || x >= w || y >= h)
        return false;
    const slice_axis cols = slice_axis_of(img->width, w, x1, x2);
    const slice_axis rows = slice_axis_of(img->height, h, y1, y2);
    int32_t sx = 0, sy = 0;
    if (!slice_map(cols, x, &sx) || !slice_map(rows, y, &sy))
        return false;
    if (!use_mask)
        return true;
    if (!img->pixels)
        return false;
    int32_t column = (flags & FLIP_H) ? img->width - 1 - sx : sx;
    int32_t row = (flags & FLIP_V) ? img->height - 1 - sy : sy;
    return pixel_is_solid(img, column, row);
}
