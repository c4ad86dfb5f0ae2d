#include "dos/dos_vga.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dos/dos.h"
#include "graphics/image.h"
#include "graphics/palette.h"
#include "graphics/remap.h"
#include "log.h"
#include "pc/djgpp.h"
#include "script/script.h"

namespace {

constexpr uint16_t SEQ_INDEX = 0x3c4;
constexpr uint16_t GC_INDEX = 0x3ce;
constexpr uint16_t CRTC_INDEX = 0x3d4;
constexpr uint16_t INPUT_STATUS = 0x3da;
constexpr uint16_t DAC_PIXEL_MASK = 0x3c6;
constexpr uint16_t DAC_WRITE_INDEX = 0x3c8;
constexpr uint16_t DAC_DATA = 0x3c9;

constexpr uint8_t SEQ_MAP_MASK = 0x02;
constexpr uint8_t SEQ_MEMORY_MODE = 0x04;
constexpr uint8_t GC_ROTATE = 0x03;
constexpr uint8_t CRTC_START_HIGH = 0x0c;
constexpr uint8_t CRTC_START_LOW = 0x0d;
constexpr uint8_t CRTC_UNDERLINE = 0x14;
constexpr uint8_t CRTC_MODE_CONTROL = 0x17;
constexpr uint8_t STATUS_VERTICAL_RETRACE = 0x08;

constexpr uint32_t VIDEO_MEMORY = 0xa0000;
constexpr size_t VIDEO_MEMORY_BYTES = 65536;
constexpr size_t BACK_BUFFER_BYTES = 4 * VGA_PLANE_BYTES;

uint8_t *video_memory()
{
    return reinterpret_cast<uint8_t *>(__djgpp_conventional_base + VIDEO_MEMORY);
}

void write_register(uint16_t index_port, uint8_t index, uint8_t value)
{
    outportb(index_port, index);
    outportb(static_cast<uint16_t>(index_port + 1), value);
}

void set_map_mask(uint8_t planes)
{
    write_register(SEQ_INDEX, SEQ_MAP_MASK, planes);
}

void set_dac_shadow(uint8_t index)
{
    const palette_colour &c = palette_rgb[index];
    vga_dac[index] = {vga_dac_lut[c.r], vga_dac_lut[c.g], vga_dac_lut[c.b]};
}

void upload_dac()
{
    for (int i = 0; i < 256; i++)
        vga_set_dac_entry(static_cast<uint8_t>(i));
}

void bios_video(uint16_t ax, uint16_t bx = 0)
{
    REGS r{};
    r.x.ax = ax;
    r.x.bx = bx;
    int86(0x10, &r, &r);
}

// The card answers the display combination call as a VGA with a monochrome
// (7) or colour (8) analog display.
bool vga_present()
{
    REGS r{};
    r.x.ax = 0x1a00;
    r.x.bx = 0;
    int86(0x10, &r, &r);
    return r.h.al == 0x1a && (r.h.bl == 7 || r.h.bl == 8);
}

// Mode 13h with chain-4 and odd/even off and byte addressing: every byte of
// the four planes is reachable, so two pages fit.
void unchain()
{
    write_register(SEQ_INDEX, SEQ_MEMORY_MODE, 0x06);
    set_map_mask(0x0f);
    memset(video_memory(), 0, VIDEO_MEMORY_BYTES);
    set_map_mask(0x01);
    write_register(GC_INDEX, GC_ROTATE, 0x00);
    write_register(CRTC_INDEX, CRTC_UNDERLINE, 0x00);
    write_register(CRTC_INDEX, CRTC_MODE_CONTROL, 0xe3);
}

constexpr std::array<uint8_t, 256> make_dac_lut()
{
    std::array<uint8_t, 256> lut{};
    for (int v = 0; v < 256; v++)
        lut[v] = static_cast<uint8_t>((v * 63 + 127) / 255);
    return lut;
}

int32_t clamp_to(int32_t v, int32_t limit)
{
    return std::clamp(v, 0, limit);
}

// dst = (dst AND NOT mask) OR (src AND mask), four bytes at a time where it can.
void combine_forwards(uint8_t *dst, const uint8_t *src, const uint8_t *mask, int32_t n)
{
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        uint32_t d, s, m;
        memcpy(&d, dst + i, 4);
        memcpy(&s, src + i, 4);
        memcpy(&m, mask + i, 4);
        d = ((d ^ s) & m) ^ d;
        memcpy(dst + i, &d, 4);
    }
    for (; i < n; i++)
        dst[i] = static_cast<uint8_t>(((dst[i] ^ src[i]) & mask[i]) ^ dst[i]);
}

// The same for a mirrored run: the source goes forwards from src, the
// destination backwards from dst_first.
void combine_backwards(uint8_t *dst_first, const uint8_t *src, const uint8_t *mask, int32_t n)
{
    for (int32_t i = 0; i < n; i++) {
        uint8_t *d = dst_first - i;
        *d = static_cast<uint8_t>(((*d ^ src[i]) & mask[i]) ^ *d);
    }
}

// A copy that no longer matches the palette: its bytes name entries of an
// older palette or remapper.
hw_image *current_copy(image *img)
{
    if (img->hw && img->hw->revision != palette_revision) {
        vga_free_hw_image(img->hw);
        img->hw = nullptr;
    }
    if (!img->hw)
        img->hw = vga_create_hw_image(img);
    return img->hw;
}

struct blit_area {
    int32_t left, right, top, bottom;  // columns and rows of the mirrored image
    int32_t dest_x, dest_y;            // where (left, top) lands
};

// The source rectangle cut to the image and then to the screen, with source
// pixel (sx0, sy0) at (x, y); false when nothing is left.
bool clip(const hw_image *hw, int32_t x, int32_t y, int32_t sx0, int32_t sy0, int32_t sx1,
          int32_t sy1, blit_area *a)
{
    sx0 = clamp_to(sx0, hw->width);
    sx1 = clamp_to(sx1, hw->width);
    sy0 = clamp_to(sy0, hw->height);
    sy1 = clamp_to(sy1, hw->height);
    // An empty or reversed rectangle shows nothing (the bounds below would
    // otherwise turn it round).
    if (sx0 >= sx1 || sy0 >= sy1)
        return false;
    a->left = std::min(sx0 + std::max(0, -x), sx1);
    a->right = std::max(std::min(sx1, sx0 + VGA_WIDTH - x), sx0);
    a->top = std::min(sy0 + std::max(0, -y), sy1);
    a->bottom = std::max(std::min(sy1, sy0 + VGA_HEIGHT - y), sy0);
    a->dest_x = std::max(x, 0);
    a->dest_y = std::max(y, 0);
    return a->left < a->right && a->top < a->bottom;
}

// One source plane: its visible columns lie 4 apart on screen as in the
// image, so they all go to one destination plane, a run of bytes per row.
void blit_plane(const hw_image *hw, const blit_area &a, bool flip_h, bool flip_v, int32_t p)
{
    const int32_t w = hw->width;
    const int32_t h = hw->height;
    // The stored columns on show: mirrored, [w - right, w - left).
    const int32_t first = flip_h ? w - a.right : a.left;
    const int32_t end = flip_h ? w - a.left : a.right;
    const int32_t c0 = first + ((p - first) % 4 + 4) % 4;
    if (c0 >= end)
        return;
    const int32_t count = (end - 1 - c0) / 4 + 1;
    const int32_t screen_x = flip_h ? a.dest_x + (w - 1 - c0) - a.left : a.dest_x + c0 - a.left;
    uint8_t *dest_plane = vga_back_buffer + (screen_x % 4) * VGA_PLANE_BYTES + screen_x / 4;
    const size_t source_plane = static_cast<size_t>(p) * hw->plane_size + static_cast<size_t>(c0 / 4);
    for (int32_t j = 0; j < a.bottom - a.top; j++) {
        const int32_t r = a.top + j;
        const size_t row = static_cast<size_t>(flip_v ? h - 1 - r : r);
        const size_t at = source_plane + row * hw->plane_pitch;
        uint8_t *dst = dest_plane + (a.dest_y + j) * VGA_LINE_BYTES;
        if (flip_h)
            combine_backwards(dst, hw->pixels + at, hw->mask + at, count);
        else
            combine_forwards(dst, hw->pixels + at, hw->mask + at, count);
    }
}

}  // namespace

uint8_t *vga_back_buffer = nullptr;
int32_t vga_back_page = 0;
std::array<std::array<uint8_t, 3>, 256> vga_dac{};
uint8_t vga_palette_dirty = 1;
uint8_t vga_reset_pending = 0;
uint8_t vga_overscan_index = 0;
uint8_t vga_overscan_dirty = 0;

const std::array<uint8_t, 256> vga_dac_lut = make_dac_lut();

void vga_set_dac_entry(uint8_t index)
{
    disable();
    outportb(DAC_PIXEL_MASK, 0xff);
    outportb(DAC_WRITE_INDEX, index);
    for (uint8_t level : vga_dac[index])
        outportb(DAC_DATA, level);
    enable();
}

void vga_put_pixel(int32_t x, int32_t y, uint8_t colour)
{
    if (!vga_back_buffer || x < 0 || x >= VGA_WIDTH || y < 0 || y >= VGA_HEIGHT)
        return;
    vga_back_buffer[(x % 4) * VGA_PLANE_BYTES + y * VGA_LINE_BYTES + x / 4] = colour;
}

bool vga_in_retrace()
{
    return (inportb(INPUT_STATUS) & STATUS_VERTICAL_RETRACE) != 0;
}

void vga_apply_overscan()
{
    bios_video(0x1001, static_cast<uint16_t>(vga_overscan_index << 8));
}

void vga_init()
{
    if (!__djgpp_nearptr_enable()) {
        log_debug("dos_vga:vga_init: Failed to enable near pointers.\n");
        puts("Sorry pal, Quillamo needs near pointers.");
        exit(-1);
    }
    if (!vga_present()) {
        log_debug("dos_vga:vga_init: Failed VGA BIOS check, exiting");
        puts("Sorry pal, Quillamo needs a VGA card.");
        exit(-1);
    }
    bios_video(0x0013);
    unchain();
    vga_back_buffer = static_cast<uint8_t *>(calloc(BACK_BUFFER_BYTES, 1));
    for (int32_t i = 0; i < palette_count; i++)
        set_dac_shadow(static_cast<uint8_t>(i));
    atexit(vga_shutdown);
    vga_reset_pending = 1;
    __djgpp_nearptr_disable();
}

void vga_shutdown()
{
    __djgpp_nearptr_disable();
    bios_video(0x0003);
    free(vga_back_buffer);
    vga_back_buffer = nullptr;
    if (const char *text = script_last_error())
        printf("%s", text);
}

void vga_clear()
{
    if (vga_back_buffer)
        memset(vga_back_buffer, overscan_index, BACK_BUFFER_BYTES);
}

void vga_copy_to_vram()
{
    if (!vga_back_buffer)
        return;
    if (vga_reset_pending) {
        vga_apply_overscan();
        upload_dac();
        vga_reset_pending = 0;
    }
    __djgpp_nearptr_enable();
    uint8_t *page = video_memory() + vga_back_page;
    for (int p = 0; p < 4; p++) {
        set_map_mask(static_cast<uint8_t>(1 << p));
        memcpy(page, vga_back_buffer + p * VGA_PLANE_BYTES, VGA_PLANE_BYTES);
    }
    __djgpp_nearptr_disable();
}

// The card latches the start address when a retrace begins. Written during a
// retrace it would only be taken at the next one, after the flip returned and
// the next frame had begun to be copied into the page still on display; so a
// running retrace is let pass first.
void vga_flip()
{
    if (!vga_back_buffer)
        return;
    while (vga_in_retrace()) {
    }
    disable();
    write_register(CRTC_INDEX, CRTC_START_HIGH, static_cast<uint8_t>(vga_back_page / 256));
    write_register(CRTC_INDEX, CRTC_START_LOW, static_cast<uint8_t>(vga_back_page % 256));
    enable();
    vga_back_page = vga_back_page > 0 ? 0 : VGA_PLANE_BYTES;
    while (!vga_in_retrace()) {
    }
    while (vga_in_retrace()) {
    }
    if (vga_overscan_dirty) {
        vga_apply_overscan();
        vga_overscan_dirty = 0;
    }
    if (vga_palette_dirty) {
        upload_dac();
        vga_palette_dirty = 0;
    }
    timer_idle();
}

void vga_update_palette_slot(uint8_t index)
{
    vga_palette_dirty = 1;
    set_dac_shadow(index);
    const palette_colour &c = palette_rgb[index];
    const std::array<uint8_t, 3> &d = vga_dac[index];
    log_debug("vga_update_palette_slot: vga_palette[%d] = %d, %d, %d -> %d, %d, %d (dither %d %d)\n",
              index, c.r, c.g, c.b, d[0], d[1], d[2], remap_table[index].colour_a,
              remap_table[index].colour_b);
}

void vga_set_palette_remapper(int32_t remapper, int32_t mode)
{
    palette_set_remapper(remapper, mode);
}

void vga_set_overscan_colour(uint8_t r, uint8_t g, uint8_t b)
{
    vga_overscan_index = palette_get_index(r, g, b);
    vga_overscan_dirty = 1;
}

void vga_get_screen_dims(uint16_t *width, uint16_t *height)
{
    *width = VGA_WIDTH;
    *height = VGA_HEIGHT;
}

// Bresenham's line along the major axis, with 32-bit sums: coordinates span
// the whole 16-bit range, so deltas and the error reach 65,535.
void vga_draw_line(int16_t x0, int16_t y0, int16_t x1, int16_t y1, uint8_t r, uint8_t g,
                   uint8_t b)
{
    uint8_t colour = palette_get_index(r, g, b);
    const int32_t dx = std::abs(x1 - x0);
    const int32_t dy = std::abs(y1 - y0);
    const int32_t step_x = x0 < x1 ? 1 : -1;
    const int32_t step_y = y0 < y1 ? 1 : -1;
    int32_t x = x0, y = y0;
    vga_put_pixel(x, y, colour);
    const bool x_major = dy <= dx;
    int32_t *major = x_major ? &x : &y;
    int32_t *minor = x_major ? &y : &x;
    const int32_t major_end = x_major ? x1 : y1;
    const int32_t major_step = x_major ? step_x : step_y;
    const int32_t minor_step = x_major ? step_y : step_x;
    const int32_t major_delta = x_major ? dx : dy;
    const int32_t minor_delta = x_major ? dy : dx;
    int32_t error = 0;
    while (*major != major_end) {
        error += minor_delta;
        *major += major_step;
        if (2 * error > major_delta) {
            error -= major_delta;
            *minor += minor_step;
        }
        vga_put_pixel(x, y, colour);
    }
}

hw_image *vga_create_hw_image(const image *img)
{
    auto *hw = static_cast<hw_image *>(calloc(1, sizeof(hw_image)));
    if (!hw)
        return nullptr;
    hw->width = img->width;
    hw->height = img->height;
    hw->pitch = img->pitch;
    hw->plane_pitch = static_cast<uint16_t>(img->pitch / 4);
    hw->plane_size = static_cast<uint32_t>(img->pitch) * img->height / 4;
    // Room for at least one byte, so that an empty image is not taken for a
    // failed allocation.
    size_t bytes = std::max<size_t>(static_cast<size_t>(img->pitch) * img->height, 1);
    hw->pixels = static_cast<uint8_t *>(calloc(bytes, 1));
    hw->mask = static_cast<uint8_t *>(calloc(bytes, 1));
    if (!hw->pixels || !hw->mask) {
        vga_free_hw_image(hw);
        return nullptr;
    }
    // Read before the colours are matched: matching may add entries, and the
    // copy is then already out of date.
    hw->revision = palette_revision;
    std::array<uint8_t, 256> map;
    for (int i = 0; i < 256; i++)
        map[i] = palette_get_index(img->palette[i].r, img->palette[i].g, img->palette[i].b);
    for (uint32_t p = 0; p < 4; p++) {
        for (uint32_t y = 0; y < img->height; y++) {
            for (uint32_t k = 0; k < hw->plane_pitch; k++) {
                uint32_t x = 4 * k + p;
                uint8_t v = img->pixels ? img->pixels[y * img->pitch + x] : 0;
                size_t at = p * hw->plane_size + y * hw->plane_pitch + k;
                hw->pixels[at] =
                    remap_pixel(map[v], static_cast<int16_t>(x), static_cast<int16_t>(y));
                bool clear = v == img->colour_key || img->alpha[v] == 0;
                hw->mask[at] = clear ? 0x00 : 0xff;
            }
        }
    }
    return hw;
}

void vga_blit_image(image *img, int16_t x, int16_t y, uint8_t flags, int16_t sx0, int16_t sy0,
                    int16_t sx1, int16_t sy1)
{
    if (!vga_back_buffer) {
        log_debug("vga_blit_image: driver not inited!\n");
        return;
    }
    if (!img) {
        log_debug("vga_blit_image: image is NULL!\n");
        return;
    }
    const hw_image *hw = current_copy(img);
    if (!hw) {
        log_print("vga_blit_image: failed to create hardware image for %s\n",
                  img->path ? img->path : "(null)");
        return;
    }
    blit_area area;
    if (!clip(hw, x, y, sx0, sy0, sx1, sy1, &area))
        return;
    for (int32_t p = 0; p < 4; p++)
        blit_plane(hw, area, flags & FLIP_H, flags & FLIP_V, p);
}

// A plain free: images are destroyed with the Lua state, after the drivers
// have stopped.
void vga_free_hw_image(hw_image *hw)
{
    if (!hw)
        return;
    free(hw->pixels);
    free(hw->mask);
    free(hw);
}

const video_driver dos_vga_driver = {
    .init = vga_init,
    .shutdown = vga_shutdown,
    .clear = vga_clear,
    .blit_image = vga_blit_image,
    .draw_line = vga_draw_line,
    .copy_to_vram = vga_copy_to_vram,
    .flip = vga_flip,
    .update_palette_slot = vga_update_palette_slot,
    .free_hw_image = vga_free_hw_image,
    .set_palette_remapper = vga_set_palette_remapper,
    .set_overscan_colour = vga_set_overscan_colour,
    .get_screen_dims = vga_get_screen_dims,
};
