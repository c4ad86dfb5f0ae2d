// Putting images on the screen through the video driver's blit, and telling
// whether a point lies on one. A hit test given the position and flags of a
// draw answers for exactly the pixels that draw shows.
#pragma once

#include <cstdint>

#include "graphics/image.h"

// The whole image with its anchor pixel at (x, y), mirrored about the anchor
// by the flags (FLIP_H, FLIP_V).
void image_draw(image *img, int16_t x, int16_t y, uint8_t flags);
// Whether the point (x, y), relative to the anchor, lies on the image drawn
// with these flags: on its rectangle, or with use_mask on a pixel that is
// neither the colour key nor of alpha 0.
bool image_test_collision(const image *img, int16_t x, int16_t y, bool use_mask, uint8_t flags);

// A box of w x h pixels with its top-left at (x, y), made from the image cut
// into three columns at x1 and x2 and three rows at y1 and y2: the corners
// keep their size, the edges and the centre are tiled, the right column and
// bottom row are placed at the box's far edges (and cover the others where
// the box is smaller than its corners). The origin plays no part. Bands
// outside the image are clamped to it; an empty or reversed band has no
// centre, so only the corners and the outer edges are drawn. Pieces that
// fall wholly outside the screen (video driver's get_screen_dims) or show no
// pixel are not blitted, the tiles before the screen's left and top edges
// passed over without a step each, so a box of any size costs no more blits
// than one that covers the screen; the others are blitted in the same order.
void image_draw_9slice(image *img, int16_t x, int16_t y, uint8_t flags, uint16_t w, uint16_t h,
                       int16_t x1, int16_t y1, int16_t x2, int16_t y2);
// Whether the point (x, y), relative to the box's top-left, lies on that
// 9-slice: inside a part of the box that is drawn, and with use_mask on a
// pixel that is neither the colour key nor of alpha 0. The point's column
// and row are mapped to the source directly, whatever the box's size.
bool image_test_collision_9slice(const image *img, int16_t x, int16_t y, bool use_mask,
                                 uint8_t flags, uint16_t w, uint16_t h, int16_t x1, int16_t y1,
                                 int16_t x2, int16_t y2);
