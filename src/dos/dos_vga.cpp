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

// Sixteen bytes handled as one value: GCC and Clang compile its operators to
// SSE2 instructions (to pairs of 8-byte operations elsewhere).
using bytes16 = uint8_t __attribute__((vector_size(16)));

template <typename T>
T load(const uint8_t *p)
{
    T v;
    memcpy(&v, p, sizeof v);
    return v;
}

template <typename T>
void store(uint8_t *p, T v)
{
    memcpy(p, &v, sizeof v);
}

uint32_t reversed(uint32_t v) { return __builtin_bswap32(v); }
uint64_t reversed(uint64_t v) { return __builtin_bswap64(v); }

// What a run does with its bytes: the masked combine, dst = (dst AND NOT
// mask) OR (src AND mask), computed as ((dst XOR src) AND mask) XOR dst; or,
// where every mask byte of the run is 0xFF, the same result as a plain copy.
// Either way a byte done twice comes out as done once, so a run may cover its
// last bytes with a window that overlaps the one before.
struct masked {
    template <typename T>
    static T apply(T d, T s, T m)
    {
        return ((d ^ s) & m) ^ d;
    }
};

struct opaque {
    template <typename T>
    static T apply(T, T s, T)
    {
        return s;
    }
};

// sizeof(T) bytes at once.
template <typename Op, typename T>
void window(uint8_t *dst, const uint8_t *src, const uint8_t *mask)
{
    store<T>(dst, Op::apply(load<T>(dst), load<T>(src), load<T>(mask)));
}

// The same mirrored: source byte i goes to dst[sizeof(T) - 1 - i].
template <typename Op, typename T>
void reversed_window(uint8_t *dst, const uint8_t *src, const uint8_t *mask)
{
    store<T>(dst, Op::apply(load<T>(dst), reversed(load<T>(src)), reversed(load<T>(mask))));
}

template <typename Op>
void one_byte(uint8_t *dst, const uint8_t *src, const uint8_t *mask)
{
    *dst = Op::apply(*dst, *src, *mask);
}

// The widest windows that fit a run of n bytes: chosen once for a whole span,
// as all its rows are equally long (a 32-pixel sprite's rows are one 8-byte
// window in each plane).
enum class run_shape { bytes, one_word, two_words, one_long, two_longs, vectors };

run_shape shape_of(int32_t n)
{
    if (n >= 16)
        return run_shape::vectors;
    if (n > 8)
        return run_shape::two_longs;
    if (n == 8)
        return run_shape::one_long;
    if (n > 4)
        return run_shape::two_words;
    return n == 4 ? run_shape::one_word : run_shape::bytes;
}

// A run of n bytes from dst onwards.
template <run_shape Shape, typename Op>
void run_forwards(uint8_t *dst, const uint8_t *src, const uint8_t *mask, int32_t n)
{
    if constexpr (Shape == run_shape::vectors) {
        int32_t i = 0;
        for (; i + 16 <= n; i += 16)
            window<Op, bytes16>(dst + i, src + i, mask + i);
        if (i < n)
            window<Op, bytes16>(dst + n - 16, src + n - 16, mask + n - 16);
    } else if constexpr (Shape == run_shape::two_longs || Shape == run_shape::one_long) {
        window<Op, uint64_t>(dst, src, mask);
        if constexpr (Shape == run_shape::two_longs)
            window<Op, uint64_t>(dst + n - 8, src + n - 8, mask + n - 8);
    } else if constexpr (Shape == run_shape::two_words || Shape == run_shape::one_word) {
        window<Op, uint32_t>(dst, src, mask);
        if constexpr (Shape == run_shape::two_words)
            window<Op, uint32_t>(dst + n - 4, src + n - 4, mask + n - 4);
    } else {
        for (int32_t i = 0; i < n; i++)
            one_byte<Op>(dst + i, src + i, mask + i);
    }
}

// A mirrored run: source byte i goes to the byte i places left of dst_last.
// The widest windows are 8 bytes, turned round with a byte swap (SSE2 has no
// byte shuffle to turn 16 round).
template <run_shape Shape, typename Op>
void run_backwards(uint8_t *dst_last, const uint8_t *src, const uint8_t *mask, int32_t n)
{
    uint8_t *dst_end = dst_last + 1;  // the run is [dst_end - n, dst_end)
    if constexpr (Shape == run_shape::vectors) {
        int32_t i = 0;
        for (; i + 8 <= n; i += 8)
            reversed_window<Op, uint64_t>(dst_end - i - 8, src + i, mask + i);
        if (i < n)
            reversed_window<Op, uint64_t>(dst_end - n, src + n - 8, mask + n - 8);
    } else if constexpr (Shape == run_shape::two_longs || Shape == run_shape::one_long) {
        reversed_window<Op, uint64_t>(dst_end - 8, src, mask);
        if constexpr (Shape == run_shape::two_longs)
            reversed_window<Op, uint64_t>(dst_end - n, src + n - 8, mask + n - 8);
    } else if constexpr (Shape == run_shape::two_words || Shape == run_shape::one_word) {
        reversed_window<Op, uint32_t>(dst_end - 4, src, mask);
        if constexpr (Shape == run_shape::two_words)
            reversed_window<Op, uint32_t>(dst_end - n, src + n - 4, mask + n - 4);
    } else {
        for (int32_t i = 0; i < n; i++)
            one_byte<Op>(dst_last - i, src + i, mask + i);
    }
}

// Fills and copies of whole planes, 64 bytes a round. (The C library's
// versions use the string instructions for blocks this size, which callgrind
// counts once a byte.)
constexpr int32_t BLOCK_BYTES = 64;
static_assert(VGA_PLANE_BYTES % BLOCK_BYTES == 0);

void fill_blocks(uint8_t *dst, uint8_t value, int32_t n)
{
    bytes16 v = {};
    v += value;
    for (int32_t i = 0; i < n; i += BLOCK_BYTES) {
        store(dst + i, v);
        store(dst + i + 16, v);
        store(dst + i + 32, v);
        store(dst + i + 48, v);
    }
}

void copy_blocks(uint8_t *dst, const uint8_t *src, int32_t n)
{
    for (int32_t i = 0; i < n; i += BLOCK_BYTES) {
        bytes16 a = load<bytes16>(src + i);
        bytes16 b = load<bytes16>(src + i + 16);
        bytes16 c = load<bytes16>(src + i + 32);
        bytes16 d = load<bytes16>(src + i + 48);
        store(dst + i, a);
        store(dst + i + 16, b);
        store(dst + i + 32, c);
        store(dst + i + 48, d);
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

// What one source plane draws: its visible columns lie 4 apart on screen as
// in the image, so they all go to one destination plane, a run of bytes per
// row.
struct plane_span {
    const uint8_t *pixels;  // the first byte drawn of the first row drawn
    const uint8_t *mask;
    const uint8_t *cover;   // the first row's cover (hw_image::cover)
    ptrdiff_t step;         // from one source row drawn to the next: negative with FLIP_V
    ptrdiff_t cover_step;   // 1, or -1 with FLIP_V
    uint8_t *dst;           // where the first byte goes; with FLIP_H the run goes leftwards
    int32_t count;          // bytes a row
    uint8_t plane_cover;    // hw_image::plane_cover of the plane
};

// Plane p's span, or false when none of its columns is visible.
bool span_of(const hw_image *hw, const blit_area &a, bool flip_h, bool flip_v, int32_t p,
             plane_span *s)
{
    const int32_t w = hw->width;
    // The stored columns on show: mirrored, [w - right, w - left).
    const int32_t first = flip_h ? w - a.right : a.left;
    const int32_t end = flip_h ? w - a.left : a.right;
    const int32_t c0 = first + ((p - first) & 3);  // plane p's first visible column
    if (c0 >= end)
        return false;
    s->count = (end - 1 - c0) / 4 + 1;
    const int32_t screen_x = flip_h ? a.dest_x + (w - 1 - c0) - a.left : a.dest_x + c0 - a.left;
    s->dst = vga_back_buffer + (screen_x & 3) * VGA_PLANE_BYTES + a.dest_y * VGA_LINE_BYTES +
             (screen_x >> 2);
    const int32_t first_row = flip_v ? hw->height - 1 - a.top : a.top;
    const size_t at = static_cast<size_t>(p) * hw->plane_size +
                      static_cast<size_t>(first_row) * hw->plane_pitch + static_cast<size_t>(c0 >> 2);
    s->pixels = hw->pixels + at;
    s->mask = hw->mask + at;
    s->cover = hw->cover + static_cast<size_t>(p) * hw->height + static_cast<size_t>(first_row);
    s->step = flip_v ? -static_cast<ptrdiff_t>(hw->plane_pitch) : hw->plane_pitch;
    s->cover_step = flip_v ? -1 : 1;
    s->plane_cover = hw->plane_cover[p];
    return true;
}

// One row's run through Op.
template <run_shape Shape, bool Mirrored, typename Op>
void draw_run(uint8_t *dst, const uint8_t *pixels, const uint8_t *mask, int32_t n)
{
    if constexpr (Mirrored)
        run_backwards<Shape, Op>(dst, pixels, mask, n);
    else
        run_forwards<Shape, Op>(dst, pixels, mask, n);
}

// Every row of a span through Op, or, with Checked, through the op its cover
// asks for: opaque rows copied, transparent ones left out, the others combined.
template <run_shape Shape, bool Mirrored, typename Op, bool Checked = false>
void draw_rows(const plane_span &s, int32_t rows)
{
    // Locals: the bytes written could alias the span's fields.
    uint8_t *dst = s.dst;
    const uint8_t *pixels = s.pixels;
    const uint8_t *mask = s.mask;
    const uint8_t *cover = s.cover;
    const ptrdiff_t step = s.step;
    const ptrdiff_t cover_step = s.cover_step;
    const int32_t n = s.count;
    for (int32_t j = 0; j < rows; j++) {
        if (!Checked)
            draw_run<Shape, Mirrored, Op>(dst, pixels, mask, n);
        else if (*cover == COVER_ALL)
            draw_run<Shape, Mirrored, opaque>(dst, pixels, mask, n);
        else if (*cover == COVER_SOME)
            draw_run<Shape, Mirrored, masked>(dst, pixels, mask, n);
        dst += VGA_LINE_BYTES;
        pixels += step;
        mask += step;
        cover += cover_step;
    }
}

template <run_shape Shape, bool Mirrored>
void draw_shaped(const plane_span &s, int32_t rows)
{
    switch (s.plane_cover) {
    case COVER_ALL:
        return draw_rows<Shape, Mirrored, opaque>(s, rows);
    case COVER_SOME:
        return draw_rows<Shape, Mirrored, masked>(s, rows);
    case COVER_MIXED:
        // Testing each row pays only where the rows are long.
        if constexpr (Shape == run_shape::vectors)
            return draw_rows<Shape, Mirrored, masked, true>(s, rows);
        else
            return draw_rows<Shape, Mirrored, masked>(s, rows);
    }
}

template <bool Mirrored>
void draw_span(const plane_span &s, int32_t rows)
{
    if (s.plane_cover == COVER_NONE)
        return;
    // Rows that fill whole lines of both the copy and the back buffer follow
    // each other without a gap: one run, when all go through the same op.
    if (!Mirrored && s.count == VGA_LINE_BYTES && s.step == VGA_LINE_BYTES &&
        s.plane_cover != COVER_MIXED) {
        const plane_span one_run = {.pixels = s.pixels, .mask = s.mask, .cover = s.cover,
                                    .step = 0, .cover_step = 0, .dst = s.dst,
                                    .count = s.count * rows, .plane_cover = s.plane_cover};
        return draw_shaped<run_shape::vectors, false>(one_run, 1);
    }
    switch (shape_of(s.count)) {
    case run_shape::vectors:
        return draw_shaped<run_shape::vectors, Mirrored>(s, rows);
    case run_shape::two_longs:
        return draw_shaped<run_shape::two_longs, Mirrored>(s, rows);
    case run_shape::one_long:
        return draw_shaped<run_shape::one_long, Mirrored>(s, rows);
    case run_shape::two_words:
        return draw_shaped<run_shape::two_words, Mirrored>(s, rows);
    case run_shape::one_word:
        return draw_shaped<run_shape::one_word, Mirrored>(s, rows);
    case run_shape::bytes:
        return draw_shaped<run_shape::bytes, Mirrored>(s, rows);
    }
}

// ---- Lines ----

bool on_screen(int32_t x, int32_t y)
{
    return static_cast<uint32_t>(x) < VGA_WIDTH && static_cast<uint32_t>(y) < VGA_HEIGHT;
}

struct line_walk {
    int32_t x0, y0;
    int32_t step_x, step_y;            // +1 or -1
    int32_t major_delta, minor_delta;  // |difference| along each axis
    bool x_major;                      // dy <= dx
};

line_walk line_walk_of(int32_t x0, int32_t y0, int32_t x1, int32_t y1)
{
    const int32_t dx = std::abs(x1 - x0);
    const int32_t dy = std::abs(y1 - y0);
    const bool x_major = dy <= dx;
    return {
        .x0 = x0,
        .y0 = y0,
        .step_x = x0 < x1 ? 1 : -1,
        .step_y = y0 < y1 ? 1 : -1,
        .major_delta = x_major ? dx : dy,
        .minor_delta = x_major ? dy : dx,
        .x_major = x_major,
    };
}

// The change of the back-buffer offset for a step one pixel right or left, by
// x mod 4 of the pixel the step starts from: the next plane at the same byte,
// or from the last plane to the first one byte further (or back).
constexpr std::array<int32_t, 4> STEP_RIGHT = {VGA_PLANE_BYTES, VGA_PLANE_BYTES, VGA_PLANE_BYTES,
                                               1 - 3 * VGA_PLANE_BYTES};
constexpr std::array<int32_t, 4> STEP_LEFT = {3 * VGA_PLANE_BYTES - 1, -VGA_PLANE_BYTES,
                                              -VGA_PLANE_BYTES, -VGA_PLANE_BYTES};

// Both ends on screen, so every point between them is too: the walks below
// step a pointer through the planar back buffer and test nothing.
//
// Mostly horizontal: every step goes one column on, so the points come in
// groups of four columns sharing a byte offset, one in each plane; within a
// group the planes' offsets are constants.
template <int32_t StepX>
void walk_x_major(const line_walk &w, uint8_t colour)
{
    constexpr int32_t FIRST = StepX > 0 ? 0 : 3;  // the plane a group begins in
    constexpr int32_t LAST = 3 - FIRST;
    // Locals: the bytes stored could alias the walk's fields.
    const int32_t major_delta = w.major_delta;
    const int32_t minor_delta = w.minor_delta;
    const int32_t row_step = w.step_y * VGA_LINE_BYTES;
    uint8_t *group = vga_back_buffer + w.y0 * VGA_LINE_BYTES + (w.x0 >> 2);  // in plane 0
    int32_t error = 0;
    // One step: the error decides the row, then the point in plane `plane`.
    auto step = [&](int32_t plane) {
        error += minor_delta;
        if (2 * error > major_delta) {
            error -= major_delta;
            group += row_step;
        }
        group[plane * VGA_PLANE_BYTES] = colour;
    };
    int32_t plane = w.x0 & 3;
    group[plane * VGA_PLANE_BYTES] = colour;
    int32_t n = major_delta;
    for (; n > 0 && plane != LAST; n--) {
        plane += StepX;
        step(plane);
    }
    for (; n >= 4; n -= 4) {
        group += StepX;
        step(FIRST);
        step(FIRST + StepX);
        step(FIRST + 2 * StepX);
        step(FIRST + 3 * StepX);
    }
    if (n > 0) {
        group += StepX;
        for (plane = FIRST; n > 0; n--, plane += StepX)
            step(plane);
    }
}

// Mostly vertical: every step goes one row on, the column only now and then.
void walk_y_major(const line_walk &w, uint8_t colour)
{
    uint8_t *at = vga_back_buffer + (w.x0 & 3) * VGA_PLANE_BYTES + w.y0 * VGA_LINE_BYTES + (w.x0 >> 2);
    const int32_t *x_steps = w.step_x > 0 ? STEP_RIGHT.data() : STEP_LEFT.data();
    const int32_t row_step = w.step_y * VGA_LINE_BYTES;
    const int32_t step_x = w.step_x;
    const int32_t major_delta = w.major_delta;
    const int32_t minor_delta = w.minor_delta;
    int32_t phase = w.x0 & 3;
    int32_t error = 0;
    *at = colour;
    for (int32_t n = major_delta; n > 0; n--) {
        error += minor_delta;
        if (2 * error > major_delta) {
            error -= major_delta;
            at += x_steps[phase];
            phase = (phase + step_x) & 3;
        }
        at += row_step;
        *at = colour;
    }
}

// An end off screen: each point is stored only when it is on screen.
void walk_with_checks(const line_walk &w, uint8_t colour)
{
    int32_t x = w.x0, y = w.y0;
    int32_t &major = w.x_major ? x : y;
    int32_t &minor = w.x_major ? y : x;
    const int32_t major_step = w.x_major ? w.step_x : w.step_y;
    const int32_t minor_step = w.x_major ? w.step_y : w.step_x;
    vga_put_pixel(x, y, colour);
    int32_t error = 0;
    for (int32_t n = w.major_delta; n > 0; n--) {
        error += w.minor_delta;
        major += major_step;
        if (2 * error > w.major_delta) {
            error -= w.major_delta;
            minor += minor_step;
        }
        vga_put_pixel(x, y, colour);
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
        fill_blocks(vga_back_buffer, overscan_index, BACK_BUFFER_BYTES);
}

void vga_copy_plane(uint8_t *dst, const uint8_t *src)
{
    copy_blocks(dst, src, VGA_PLANE_BYTES);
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
        vga_copy_plane(page, vga_back_buffer + p * VGA_PLANE_BYTES);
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
    const uint8_t colour = palette_get_index(r, g, b);
    const line_walk walk = line_walk_of(x0, y0, x1, y1);
    if (vga_back_buffer && on_screen(x0, y0) && on_screen(x1, y1)) {
        if (!walk.x_major)
            walk_y_major(walk, colour);
        else if (walk.step_x > 0)
            walk_x_major<1>(walk, colour);
        else
            walk_x_major<-1>(walk, colour);
        return;
    }
    walk_with_checks(walk, colour);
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
    hw->cover = static_cast<uint8_t *>(calloc(std::max<size_t>(4 * img->height, 1), 1));
    if (!hw->pixels || !hw->mask || !hw->cover) {
        vga_free_hw_image(hw);
        return nullptr;
    }
    // Read before the colours are matched: matching may add entries, and the
    // copy is then already out of date.
    hw->revision = palette_revision;
    std::array<uint8_t, 256> map;
    for (int i = 0; i < 256; i++)
        map[i] = palette_get_index(img->palette[i].r, img->palette[i].g, img->palette[i].b);
    // Each pixel value's byte and mask, worked out once: a value whose
    // remapped colour does not depend on the position (no dither pattern)
    // gives the same byte everywhere; the others are remapped pixel by pixel.
    std::array<uint8_t, 256> byte_of, mask_of;
    std::array<bool, 256> positional;
    for (int v = 0; v < 256; v++) {
        const uint32_t dither = remap_table[map[v]].dither;
        positional[v] = dither == DITHER_QUARTER || dither == DITHER_QUARTER_ALT || dither == DITHER_HALF;
        byte_of[v] = remap_pixel(map[v], 0, 0);
        mask_of[v] = v == img->colour_key || img->alpha[v] == 0 ? 0x00 : 0xff;
    }
    // Locals: the bytes written could alias the records' fields.
    const uint32_t plane_pitch = hw->plane_pitch;
    // Without pixels every value is 0: a source that never moves.
    static const uint8_t no_pixels[1] = {0};
    const uint32_t src_step = img->pixels ? 4 : 0;
    for (uint32_t p = 0; p < 4; p++) {
        // The plane's columns left of the padding, which is never drawn.
        const uint32_t shown = img->width > p ? (img->width - p + 3) / 4 : 0;
        uint32_t some_rows = 0;
        for (uint32_t y = 0; y < img->height; y++) {
            const size_t row = p * hw->plane_size + y * plane_pitch;
            uint8_t *out = hw->pixels + row;
            uint8_t *out_mask = hw->mask + row;
            const uint8_t *src = img->pixels ? img->pixels + y * img->pitch + p : no_pixels;
            bool dithered = false;
            for (uint32_t k = 0; k < plane_pitch; k++) {
                const uint8_t v = src[src_step * k];
                out[k] = byte_of[v];
                out_mask[k] = mask_of[v];
                dithered |= positional[v];
            }
            if (dithered) {
                for (uint32_t k = 0; k < plane_pitch; k++) {
                    const uint8_t v = src[src_step * k];
                    if (positional[v])
                        out[k] = remap_pixel(map[v], static_cast<int16_t>(4 * k + p), static_cast<int16_t>(y));
                }
            }
            // Only the columns left of the padding decide the cover; mask
            // bytes are 0x00 or 0xFF, so eight are tested at once.
            uint64_t all8 = ~uint64_t{0}, any8 = 0;
            uint32_t k = 0;
            for (; k + 8 <= shown; k += 8) {
                const uint64_t w = load<uint64_t>(out_mask + k);
                all8 &= w;
                any8 |= w;
            }
            uint8_t all = all8 == ~uint64_t{0} ? 0xff : 0x00, any = any8 ? 0xff : 0x00;
            for (; k < shown; k++) {
                all &= out_mask[k];
                any |= out_mask[k];
            }
            const uint8_t cover = !any ? COVER_NONE : !all ? COVER_SOME : COVER_ALL;
            hw->cover[p * img->height + y] = cover;
            some_rows += cover == COVER_SOME;
            hw->plane_cover[p] = y == 0 || hw->plane_cover[p] == cover ? cover : COVER_MIXED;
        }
        // Testing each row costs more than it saves when few rows could be
        // copied or left out; the mask serves every row.
        if (hw->plane_cover[p] == COVER_MIXED && 4 * some_rows >= 3 * img->height)
            hw->plane_cover[p] = COVER_SOME;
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
    const bool flip_h = flags & FLIP_H;
    const bool flip_v = flags & FLIP_V;
    const int32_t rows = area.bottom - area.top;
    for (int32_t p = 0; p < 4; p++) {
        plane_span span;
        if (!span_of(hw, area, flip_h, flip_v, p, &span))
            continue;
        if (flip_h)
            draw_span<true>(span, rows);
        else
            draw_span<false>(span, rows);
    }
}

// A plain free: images are destroyed with the Lua state, after the drivers
// have stopped.
void vga_free_hw_image(hw_image *hw)
{
    if (!hw)
        return;
    free(hw->pixels);
    free(hw->mask);
    free(hw->cover);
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
