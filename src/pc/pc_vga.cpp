#include "pc/pc_vga.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#include <spng.h>

#include "pc/pc.h"
#include "pc/pc_bios.h"
#include "pc/pc_memory.h"
#include "pc/pc_ports.h"
#include "pc/pc_retrace.h"

namespace {

constexpr uint8_t SEQ_MAP_MASK = 0x02;
constexpr uint8_t SEQ_MEMORY_MODE = 0x04;
constexpr uint8_t MEMORY_MODE_CHAIN4 = 0x08;
constexpr uint8_t GC_READ_MAP = 0x04;
constexpr uint8_t CRTC_START_HIGH = 0x0c;
constexpr uint8_t CRTC_START_LOW = 0x0d;
constexpr uint8_t CRTC_OFFSET = 0x13;
constexpr uint8_t CRTC_UNDERLINE = 0x14;
constexpr uint8_t UNDERLINE_DOUBLEWORD = 0x40;
constexpr uint8_t CRTC_MODE_CONTROL = 0x17;
constexpr uint8_t MODE_CONTROL_BYTE = 0x40;
constexpr uint8_t MODE_CONTROL_WRAP15 = 0x20;
constexpr uint8_t STATUS_RETRACE = 0x08;
constexpr uint32_t CLOCKS_PER_ROW = PC_VGA_WIDTH / 4;
constexpr uint32_t PLANE_MASK = PC_VGA_PLANE_BYTES - 1;

constexpr size_t SEQ_REGS = 5;
constexpr size_t GC_REGS = 9;
constexpr size_t CRTC_REGS = 25;

// The window is compared with what the card last left there in chunks, then
// in blocks inside a chunk that differs, then in words; only a differing
// word is looked at byte by byte.
constexpr uint32_t CHUNK_BYTES = 4096;
constexpr uint32_t BLOCK_BYTES = 256;
constexpr uint32_t BLOCKS = PC_VGA_PLANE_BYTES / BLOCK_BYTES;
constexpr uint32_t WORD_BYTES = 8;
constexpr uint32_t SET_WORDS = BLOCKS / 64;

// A set of blocks, one bit each.
using block_set = std::array<uint64_t, SET_WORDS>;

// What the window shows: one plane's bytes (0 to 3), chain-4's view of all
// four, or nothing known (a full refill follows).
constexpr int VIEW_CHAIN4 = 4;
constexpr int VIEW_NONE = -1;

struct vga_state {
    std::array<std::array<uint8_t, PC_VGA_PLANE_BYTES>, 4> planes;
    // Chain-4: the window as reads give it, offset o from byte o & ~3 of
    // plane o & 3 (kept while the card is in chain-4).
    std::array<uint8_t, PC_VGA_PLANE_BYTES> chained_view;
    // What the window showed when the card last left it: bytes that differ
    // from that view were written.
    int window_view;
    // For each two planes, the blocks of plane offsets in which their bytes
    // differ, so that a change of the plane shown copies only those blocks.
    // Kept exact wherever planes change.
    std::array<std::array<block_set, 4>, 4> differ;
    uint8_t seq_index;
    std::array<uint8_t, SEQ_REGS> seq;
    uint8_t gc_index;
    std::array<uint8_t, GC_REGS> gc;
    uint8_t crtc_index;
    std::array<uint8_t, CRTC_REGS> crtc;
    uint16_t shown_start;  // latched at the last retrace start
    uint8_t overscan;
    uint8_t pixel_mask;
    uint8_t dac_write_index;
    uint8_t dac_component;  // 0 red, 1 green, 2 blue
    std::array<std::array<uint8_t, 3>, 256> dac;
};

// Plain data: the audit and exit handlers may still look at it at the end.
vga_state vga{};

uint8_t *window()
{
    return pc_memory_at(PC_VGA_WINDOW);
}

uint8_t map_mask()
{
    return vga.seq[SEQ_MAP_MASK] & 0x0f;
}

bool chain4()
{
    return (vga.seq[SEQ_MEMORY_MODE] & MEMORY_MODE_CHAIN4) != 0;
}

int lowest_plane(uint8_t mask)
{
    for (int p = 0; p < 4; p++)
        if (mask & (1 << p))
            return p;
    return 0;
}

// Planar mode: the plane the window shows. The read map's, unless the map
// mask selects only other planes: then the lowest of those, whose writes a
// byte comparison sees exactly (see the header).
int shown_plane()
{
    int read_map = vga.gc[GC_READ_MAP] & 3;
    uint8_t mask = map_mask();
    if (mask == 0 || (mask & (1 << read_map)))
        return read_map;
    return lowest_plane(mask);
}

// Chain-4: window offset o is byte o & ~3 of plane o & 3.
uint8_t *chained_byte(uint32_t o)
{
    return &vga.planes[o & 3][o & ~3u];
}

[[noreturn]] void write_without_nearptr(uint32_t offset)
{
    pc_crash("the program wrote to video memory at linear %05x through a near pointer after "
             "__djgpp_nearptr_disable (a general protection fault on a PC)",
             static_cast<unsigned>(PC_VGA_WINDOW + offset));
}

// The bytes of a view: a plane, or chain-4's.
const uint8_t *view_bytes(int view)
{
    return view == VIEW_CHAIN4 ? vga.chained_view.data() : vga.planes[static_cast<size_t>(view)].data();
}

// What the window must show under the settings in force now.
int current_view()
{
    return chain4() ? VIEW_CHAIN4 : shown_plane();
}

// For block b, which planes differ there: after the planes of the mask
// changed have changed there (pairs of two other planes stay as they were).
void compare_planes(uint32_t b, uint8_t changed = 0x0f)
{
    size_t at = static_cast<size_t>(b) * BLOCK_BYTES;
    uint64_t bit = uint64_t{1} << (b % 64);
    for (size_t p = 0; p < 4; p++) {
        for (size_t q = p + 1; q < 4; q++) {
            if (!(changed & (1u << p | 1u << q)))
                continue;
            uint64_t &word = vga.differ[p][q][b / 64];
            if (memcmp(&vga.planes[p][at], &vga.planes[q][at], BLOCK_BYTES) != 0)
                word |= bit;
            else
                word &= ~bit;
            vga.differ[q][p][b / 64] = word;
        }
    }
}

void compare_all_planes()
{
    for (uint32_t b = 0; b < BLOCKS; b++)
        compare_planes(b);
}

// A window byte written with value goes where the memory mode sends it; the
// view then shows what a read gives there (the byte itself, or what it
// covers when it went nowhere).
void store(uint32_t o, uint8_t value)
{
    uint8_t mask = map_mask();
    if (chain4()) {
        uint8_t *b = chained_byte(o);
        if (mask & (1 << (o & 3)))
            *b = value;
        vga.chained_view[o] = *b;
        return;
    }
    for (int p = 0; p < 4; p++)
        if (mask & (1 << p))
            vga.planes[p][o] = value;
}

uint64_t word_at(const uint8_t *p)
{
    uint64_t v;
    memcpy(&v, p, sizeof v);
    return v;
}

// The first byte of block b that differs from the view, found while near
// pointers are off: a fault.
[[noreturn]] void fault_in_block(const uint8_t *w, const uint8_t *seen, uint32_t b)
{
    uint32_t o = b * BLOCK_BYTES;
    while (w[o] == seen[o])
        o++;
    write_without_nearptr(o);
}

// The writes in one block that differs from the view. In planar mode under a
// one-plane mask (the plane shown) the block is that plane's new bytes as it
// stands, and under an empty mask no write lands; otherwise byte by byte.
void take_block(uint8_t *w, const uint8_t *seen, uint32_t b)
{
    if (!pc_memory_nearptr_enabled())
        fault_in_block(w, seen, b);
    size_t start = static_cast<size_t>(b) * BLOCK_BYTES;
    uint8_t mask = map_mask();
    if (!chain4() && mask == 0) {
        memcpy(w + start, seen + start, BLOCK_BYTES);
        return;
    }
    if (!chain4() && mask == 1u << vga.window_view) {
        memcpy(&vga.planes[static_cast<size_t>(vga.window_view)][start], w + start, BLOCK_BYTES);
        compare_planes(b, mask);
        return;
    }
    for (size_t at = start; at < start + BLOCK_BYTES; at += WORD_BYTES) {
        if (word_at(w + at) == word_at(seen + at))
            continue;
        for (uint32_t o = static_cast<uint32_t>(at); o < at + WORD_BYTES; o++) {
            if (w[o] == seen[o])
                continue;
            store(o, w[o]);
            w[o] = seen[o];
        }
    }
    compare_planes(b, chain4() ? 0x0f : mask);
}

// Moves the bytes written into the window since the card last looked into
// the planes, under the settings in force now. A write of the value a byte
// already showed cannot be seen: exact in chain-4 and under a one-plane mask,
// not under a mask of several planes that disagree there (see the header).
// The window and its view are compared in ever smaller pieces, so the work
// follows what was written, not the size of the window; bytes are met in
// ascending order, so a fault names the lowest address written.
void take_window_writes()
{
    uint8_t *w = window();
    const uint8_t *seen = view_bytes(vga.window_view);
    for (uint32_t chunk = 0; chunk < PC_VGA_PLANE_BYTES; chunk += CHUNK_BYTES) {
        if (memcmp(w + chunk, seen + chunk, CHUNK_BYTES) == 0)
            continue;
        for (uint32_t at = chunk; at < chunk + CHUNK_BYTES; at += BLOCK_BYTES)
            if (memcmp(w + at, seen + at, BLOCK_BYTES) != 0)
                take_block(w, seen, at / BLOCK_BYTES);
    }
}

// From one plane shown to another: the window changes only in the blocks in
// which the two planes differ. They are copied one by one: copies of a block
// measured faster than copies of whole runs of blocks (which the C library
// makes with a string move).
void show_other_plane(int from, int to)
{
    uint8_t *w = window();
    const uint8_t *plane = vga.planes[static_cast<size_t>(to)].data();
    const block_set &blocks = vga.differ[static_cast<size_t>(from)][static_cast<size_t>(to)];
    for (uint32_t i = 0; i < SET_WORDS; i++) {
        for (uint64_t word = blocks[i]; word; word &= word - 1) {
            size_t at = (static_cast<size_t>(i) * 64 + static_cast<size_t>(std::countr_zero(word))) *
                        BLOCK_BYTES;
            memcpy(w + at, plane + at, BLOCK_BYTES);
        }
    }
}

// The window shows what reads give under the settings in force now. It held
// the view it was last filled with, and whatever was written since has been
// taken; so only what differs between the two views is copied, unless the
// window's view is not known (full is set).
void refill_window(bool full = false)
{
    int view = current_view();
    int from = full ? VIEW_NONE : vga.window_view;
    vga.window_view = view;
    if (view == from)
        return;
    if (view == VIEW_CHAIN4) {
        for (uint32_t o = 0; o < PC_VGA_PLANE_BYTES; o++)
            vga.chained_view[o] = *chained_byte(o);
    } else if (from != VIEW_NONE && from != VIEW_CHAIN4) {
        show_other_plane(from, view);
        return;
    }
    memcpy(window(), view_bytes(view), PC_VGA_PLANE_BYTES);
}

// A register that changes how the window reaches the planes: what was written
// before goes by the old setting.
void set_window_register(uint8_t *reg, uint8_t value)
{
    take_window_writes();
    *reg = value;
    refill_window();
}

// Called before near pointers go on or off: writes made while they were on
// are taken; any found when they go on were made while they were off.
void on_nearptr(bool)
{
    take_window_writes();
}

// ---- Registers --------------------------------------------------------------

void write_sequencer(uint8_t value)
{
    if (vga.seq_index >= SEQ_REGS)
        return;
    if (vga.seq_index == SEQ_MAP_MASK || vga.seq_index == SEQ_MEMORY_MODE)
        set_window_register(&vga.seq[vga.seq_index], value);
    else
        vga.seq[vga.seq_index] = value;
}

void write_graphics(uint8_t value)
{
    if (vga.gc_index >= GC_REGS)
        return;
    if (vga.gc_index == GC_READ_MAP)
        set_window_register(&vga.gc[GC_READ_MAP], value);
    else
        vga.gc[vga.gc_index] = value;
}

void write_dac_data(uint8_t value)
{
    vga.dac[vga.dac_write_index][vga.dac_component] = value & 0x3f;
    if (++vga.dac_component == 3) {
        vga.dac_component = 0;
        vga.dac_write_index++;
    }
}

uint8_t vga_read(uint16_t port)
{
    switch (port) {
    case 0x3c4: return vga.seq_index;
    case 0x3c5: return vga.seq_index < SEQ_REGS ? vga.seq[vga.seq_index] : 0xff;
    case 0x3c6: return vga.pixel_mask;
    case 0x3c8: return vga.dac_write_index;
    case 0x3ce: return vga.gc_index;
    case 0x3cf: return vga.gc_index < GC_REGS ? vga.gc[vga.gc_index] : 0xff;
    case 0x3d4: return vga.crtc_index;
    case 0x3d5: return vga.crtc_index < CRTC_REGS ? vga.crtc[vga.crtc_index] : 0xff;
    case 0x3da: return pc_retrace_active() ? STATUS_RETRACE : 0x00;
    default: return 0xff;
    }
}

void vga_write(uint16_t port, uint8_t value)
{
    switch (port) {
    case 0x3c4: vga.seq_index = value; break;
    case 0x3c5: write_sequencer(value); break;
    case 0x3c6: vga.pixel_mask = value; break;
    case 0x3c8:
        vga.dac_write_index = value;
        vga.dac_component = 0;
        break;
    case 0x3c9: write_dac_data(value); break;
    case 0x3ce: vga.gc_index = value; break;
    case 0x3cf: write_graphics(value); break;
    case 0x3d4: vga.crtc_index = value; break;
    case 0x3d5:
        if (vga.crtc_index < CRTC_REGS)
            vga.crtc[vga.crtc_index] = value;
        break;
    default: break;
    }
}

const pc_port_handler vga_ports = {"vga", vga_read, vga_write};

// ---- BIOS -------------------------------------------------------------------

// What the BIOS clears: the mode's memory, through the CPU window with the
// mode's own settings. Mode 13h: 64 KiB at A0000h in chain-4 with all planes
// enabled, so every fourth byte of each plane; the rest keeps what it held.
// Text modes (not shown here): all four planes.
void clear_for_mode(uint8_t mode)
{
    if (mode != 0x13) {
        for (auto &plane : vga.planes)
            plane.fill(0);
    } else {
        for (uint32_t o = 0; o < PC_VGA_PLANE_BYTES; o++)
            *chained_byte(o) = 0;
    }
    compare_all_planes();
}

// The registers the BIOS programs for a mode, as far as this card keeps them.
void set_mode(uint8_t mode, bool keep_memory)
{
    bool graphics = mode == 0x13;
    take_window_writes();
    vga.seq = {0x03, 0x01, 0x0f, 0x00, static_cast<uint8_t>(graphics ? 0x0e : 0x02)};
    vga.gc = {};
    vga.gc[5] = graphics ? 0x40 : 0x10;
    vga.gc[6] = graphics ? 0x05 : 0x0e;
    vga.gc[8] = 0xff;
    vga.crtc = {};
    vga.crtc[CRTC_OFFSET] = 0x28;  // mode 13h: 80 doublewords a row, text: 80 words
    vga.crtc[CRTC_UNDERLINE] = graphics ? 0x40 : 0x1f;
    vga.crtc[CRTC_MODE_CONTROL] = 0xa3;
    vga.shown_start = 0;
    vga.overscan = 0;
    vga.pixel_mask = 0xff;
    if (!keep_memory)
        clear_for_mode(mode);
    refill_window(true);
}

bool int10(pc_regs *r)
{
    if (pc_hi(r->ax) == 0x00) {
        set_mode(pc_lo(r->ax) & 0x7f, (pc_lo(r->ax) & 0x80) != 0);
        return true;
    }
    if (r->ax == 0x1a00) {
        pc_set_lo(&r->ax, 0x1a);
        r->bx = 0x0008;
        return true;
    }
    if (r->ax == 0x1001) {
        vga.overscan = pc_hi(r->bx);
        return true;
    }
    return false;
}

// ---- Picture and captures ---------------------------------------------------

// The memory address the CRT controller puts out for scan counter value c.
uint32_t scan_address(uint32_t c)
{
    if (vga.crtc[CRTC_UNDERLINE] & UNDERLINE_DOUBLEWORD)
        return (c << 2) & PLANE_MASK;
    uint8_t control = vga.crtc[CRTC_MODE_CONTROL];
    if (control & MODE_CONTROL_BYTE)
        return c;
    uint32_t wrap_bit = (control & MODE_CONTROL_WRAP15) ? 15 : 13;
    return ((c << 1) | ((c >> wrap_bit) & 1)) & PLANE_MASK;
}

uint8_t level8(uint8_t v6)
{
    return static_cast<uint8_t>((v6 * 255 + 31) / 63);
}

void put_dac_colour(uint8_t index, uint8_t *out)
{
    for (int c = 0; c < 3; c++)
        out[c] = level8(vga.dac[index][c]);
}

std::string capture_path(uint64_t retrace)
{
    char name[40];
    snprintf(name, sizeof name, "/frame-%05llu.png", static_cast<unsigned long long>(retrace));
    return pc_config().capture_dir + name;
}

void capture(uint64_t retrace)
{
    const auto &at = pc_config().capture_at;
    if (pc_config().capture_dir.empty() || !std::binary_search(at.begin(), at.end(), retrace))
        return;
    auto picture = std::make_unique<pc_vga_picture>();
    pc_vga_compose(picture.get());
    std::string path = capture_path(retrace);
    if (!pc_vga_write_png(path, *picture))
        pc_fail("cannot write the capture %s", path.c_str());
}

// The directory the captures go to, with its missing parents, made when the
// machine starts, so that a directory that cannot be had stops the run before
// it has spent any time.
void make_capture_dir()
{
    const std::string &dir = pc_config().capture_dir;
    if (dir.empty())
        return;
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    if (error)
        pc_fail("cannot make the capture directory %s: %s", dir.c_str(), error.message().c_str());
}

// The frame this retrace ends is captured before the new start address takes
// over: the page a flip asked for is shown from here on.
void on_retrace_start(uint64_t retrace)
{
    capture(retrace);
    vga.shown_start = static_cast<uint16_t>(vga.crtc[CRTC_START_HIGH] << 8 | vga.crtc[CRTC_START_LOW]);
}

// Power-on: memory and registers zero (field by field: the record is too
// large for a temporary), all planes enabled, the pixel mask open.
void clear_state()
{
    for (auto &plane : vga.planes)
        plane.fill(0);
    vga.chained_view.fill(0);
    for (auto &row : vga.differ)
        for (auto &blocks : row)
            blocks.fill(0);
    // Memory is zero at power-on, the window too: it shows plane 0.
    vga.window_view = 0;
    vga.seq_index = vga.gc_index = vga.crtc_index = 0;
    vga.seq = {};
    vga.gc = {};
    vga.crtc = {};
    vga.shown_start = 0;
    vga.overscan = 0;
    vga.dac_write_index = vga.dac_component = 0;
    for (auto &entry : vga.dac)
        entry = {};
    vga.pixel_mask = 0xff;
}

void vga_reset()
{
    clear_state();
    vga.seq[SEQ_MAP_MASK] = 0x0f;
    if (!pc_config().vga)
        return;
    refill_window(true);
    pc_ports_map(0x3c4, 0x3c9, &vga_ports, true);
    pc_ports_map(0x3ce, 0x3cf, &vga_ports, true);
    pc_ports_map(0x3d4, 0x3d5, &vga_ports, true);
    pc_ports_map(0x3da, 0x3da, &vga_ports, true);
    pc_bios_set_int10_hook(int10);
    pc_memory_on_nearptr(on_nearptr);
    pc_retrace_on_start(on_retrace_start);
    make_capture_dir();
}

// ---- Settings ---------------------------------------------------------------

// "F1,F2,...": retrace numbers from 1, kept sorted.
bool parse_retraces(const char *text, std::vector<uint64_t> *out)
{
    const char *p = text;
    for (;;) {
        if (!isdigit(static_cast<unsigned char>(*p)))
            return false;
        uint64_t v = 0;
        for (; isdigit(static_cast<unsigned char>(*p)); p++) {
            if (v > (UINT64_MAX - 9) / 10)
                return false;
            v = v * 10 + static_cast<uint64_t>(*p - '0');
        }
        if (v == 0)
            return false;
        out->push_back(v);
        if (*p == '\0')
            break;
        if (*p++ != ',')
            return false;
    }
    std::sort(out->begin(), out->end());
    return true;
}

}  // namespace

const pc_device pc_vga_device = {"vga", vga_reset, nullptr, nullptr};

void pc_vga_read_settings(pc_settings *s, const pc_settings_lookup &lookup)
{
    s->vga = pc_settings_switch(lookup, "QUILLAMO_PC_VGA", true);
    s->nearptr = pc_settings_switch(lookup, "QUILLAMO_PC_NEARPTR", true);
    const char *dir = pc_settings_value(lookup, "QUILLAMO_PC_CAPTURE");
    const char *at = pc_settings_value(lookup, "QUILLAMO_PC_CAPTURE_AT");
    if (at && !parse_retraces(at, &s->capture_at))
        pc_settings_bad_value("QUILLAMO_PC_CAPTURE_AT", at,
                              "retrace numbers from 1, separated by commas");
    if (at && !dir)
        pc_fail("QUILLAMO_PC_CAPTURE_AT=%s: QUILLAMO_PC_CAPTURE names no directory", at);
    if (dir)
        s->capture_dir = dir;
}

const uint8_t *pc_vga_plane(int plane)
{
    pc_ensure_started();
    take_window_writes();
    return vga.planes[plane & 3].data();
}

uint16_t pc_vga_shown_start()
{
    pc_ensure_started();
    return vga.shown_start;
}

uint8_t pc_vga_map_mask()
{
    pc_ensure_started();
    return map_mask();
}

uint8_t pc_vga_overscan()
{
    pc_ensure_started();
    return vga.overscan;
}

std::array<uint8_t, 3> pc_vga_dac(uint8_t index)
{
    pc_ensure_started();
    return vga.dac[index];
}

void pc_vga_compose(pc_vga_picture *out)
{
    pc_ensure_started();
    take_window_writes();
    put_dac_colour(vga.overscan, out->border.data());
    if (pc_bios_video_mode() != 0x13 || !pc_config().vga) {
        out->rgb.fill(0);
        return;
    }
    uint8_t *px = out->rgb.data();
    uint32_t row_step = 2u * vga.crtc[CRTC_OFFSET];
    for (uint32_t y = 0; y < PC_VGA_HEIGHT; y++) {
        uint32_t row_start = vga.shown_start + y * row_step;
        for (uint32_t clock = 0; clock < CLOCKS_PER_ROW; clock++) {
            uint32_t address = scan_address((row_start + clock) & PLANE_MASK);
            for (int p = 0; p < 4; p++, px += 3)
                put_dac_colour(vga.planes[p][address] & vga.pixel_mask, px);
        }
    }
}

bool pc_vga_write_png(const std::string &path, const pc_vga_picture &picture)
{
    struct ctx_free {
        void operator()(spng_ctx *ctx) const { spng_ctx_free(ctx); }
    };
    std::unique_ptr<spng_ctx, ctx_free> ctx(spng_ctx_new(SPNG_CTX_ENCODER));
    if (!ctx)
        return false;
    spng_ihdr ihdr{};
    ihdr.width = PC_VGA_WIDTH;
    ihdr.height = PC_VGA_HEIGHT;
    ihdr.bit_depth = 8;
    ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR;
    if (spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1) || spng_set_ihdr(ctx.get(), &ihdr) ||
        spng_encode_image(ctx.get(), picture.rgb.data(), picture.rgb.size(), SPNG_FMT_PNG,
                          SPNG_ENCODE_FINALIZE))
        return false;
    size_t size = 0;
    int error = 0;
    std::unique_ptr<void, decltype(&free)> png(spng_get_png_buffer(ctx.get(), &size, &error), free);
    if (!png || error)
        return false;
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        return false;
    bool ok = fwrite(png.get(), 1, size, f) == size;
    return fclose(f) == 0 && ok;
}
