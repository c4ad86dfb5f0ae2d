// The DOS video driver: VGA mode 13h switched to unchained planar addressing,
// which gives two full pages of 320 x 200 in video memory. Each frame is drawn
// into a back buffer in main memory with the same planar layout, copied plane
// by plane into the page not on display and shown at the next vertical
// retrace. A shadow of the 256 DAC registers follows the engine's palette and
// goes to the card at flips. Images are drawn from converted copies that are
// already planar and in global palette indices, with a transparency mask.
//
// Planar layout: pixel (x, y) is byte (x mod 4) * 16000 + y * 80 + x / 4 of the
// back buffer; in video memory each plane holds the pages at offsets 0 and 16000.
#pragma once

#include <array>
#include <cstdint>

#include "drivers.h"

extern const video_driver dos_vga_driver;

// The driver's converted copy of one image: four planes of plane_size bytes;
// image column x = 4k + p of row y is byte p * plane_size + y * plane_pitch + k.
// Every pixel byte is a global palette index; mask bytes are 0xFF where the
// pixel is drawn, 0x00 where it is transparent.
struct hw_image {
    uint8_t *pixels;
    uint8_t *mask;
    uint16_t width;
    uint16_t height;
    uint16_t pitch;        // the image's row pitch, a multiple of 4
    // pitch * height / 4; 32 bits, as a plane of a large image exceeds 65,535 bytes
    uint32_t plane_size;
    uint16_t plane_pitch;  // pitch / 4
    uint32_t revision;     // palette_revision when the conversion began
    // 4 x height bytes: for plane p and row y, at p * height + y, whether the
    // row's pixels in that plane (padding columns aside) are all drawn, none
    // or some, so that the blit copies or skips whole runs.
    uint8_t *cover;
    // Per plane, how the blit treats its rows: all copied (COVER_ALL: every
    // row is opaque), all left out (COVER_NONE: every row is transparent),
    // all through the mask (COVER_SOME: most rows are partly transparent), or
    // each as its cover says (COVER_MIXED).
    std::array<uint8_t, 4> plane_cover;
};

constexpr uint8_t COVER_NONE = 0;
constexpr uint8_t COVER_SOME = 1;
constexpr uint8_t COVER_ALL = 2;
constexpr uint8_t COVER_MIXED = 3;  // only in plane_cover

constexpr int32_t VGA_WIDTH = 320;
constexpr int32_t VGA_HEIGHT = 200;
constexpr int32_t VGA_PLANE_BYTES = 16000;  // one plane of one page
constexpr int32_t VGA_LINE_BYTES = 80;

// Driver state.
extern uint8_t *vga_back_buffer;  // 64,000 bytes; null before init and after shutdown
extern int32_t vga_back_page;     // plane offset of the page not on display: 0 or 16000
extern std::array<std::array<uint8_t, 3>, 256> vga_dac;  // 6-bit red, green, blue
extern uint8_t vga_palette_dirty;   // the shadow changed since the last upload
extern uint8_t vga_reset_pending;   // the next copy sends the border and the whole DAC
extern uint8_t vga_overscan_index;  // palette index of the border colour
extern uint8_t vga_overscan_dirty;  // the border changed since the last flip

// The 6-bit DAC level of each 8-bit colour component, v * 63 / 255 rounded.
extern const std::array<uint8_t, 256> vga_dac_lut;

// The slots of the video interface.
void vga_init();
void vga_shutdown();
void vga_clear();
void vga_blit_image(image *img, int16_t x, int16_t y, uint8_t flags, int16_t sx0, int16_t sy0,
                    int16_t sx1, int16_t sy1);
void vga_draw_line(int16_t x0, int16_t y0, int16_t x1, int16_t y1, uint8_t r, uint8_t g,
                   uint8_t b);
void vga_copy_to_vram();
void vga_flip();
void vga_update_palette_slot(uint8_t index);
void vga_free_hw_image(hw_image *hw);
void vga_set_palette_remapper(int32_t remapper, int32_t mode);
void vga_set_overscan_colour(uint8_t r, uint8_t g, uint8_t b);
void vga_get_screen_dims(uint16_t *width, uint16_t *height);

// Sends DAC entry index from the shadow to the card now.
void vga_set_dac_entry(uint8_t index);
// Stores a palette index in the back buffer when (x, y) is on screen.
void vga_put_pixel(int32_t x, int32_t y, uint8_t colour);
// A vertical retrace is running (input status bit 3).
bool vga_in_retrace();
// Sets the border to vga_overscan_index now.
void vga_apply_overscan();
// Copies one plane of the back buffer (16,000 bytes) to dst: the engine's
// own part of the copy to video memory.
void vga_copy_plane(uint8_t *dst, const uint8_t *src);
// The converted copy of an image for the current palette revision, or null
// when memory cannot be had.
hw_image *vga_create_hw_image(const image *img);
