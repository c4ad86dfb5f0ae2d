// The stand-in PC's VGA: its BIOS calls, registers, planes behind the window
// at 0xA0000, the DAC, the picture composed from them and the captures.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <spng.h>

#include "pc/djgpp.h"
#include "pc/pc.h"
#include "pc/pc_audit.h"
#include "pc/pc_bios.h"
#include "pc/pc_memory.h"
#include "pc/pc_retrace.h"
#include "pc/pc_vga.h"
#include "temp_dir.h"

namespace {

void fresh(std::vector<std::string> extra = {})
{
    extra.push_back("QUILLAMO_PC_CLOCK=virtual");
    pc_reset_with(extra);
}

uint8_t *window()
{
    return reinterpret_cast<uint8_t *>(__djgpp_conventional_base + 0xA0000);
}

REGS int10(uint16_t ax, uint16_t bx = 0)
{
    REGS r{};
    r.x.ax = ax;
    r.x.bx = bx;
    int86(0x10, &r, &r);
    return r;
}

void out_indexed(uint16_t port, uint8_t index, uint8_t value)
{
    outportb(port, index);
    outportb(static_cast<uint16_t>(port + 1), value);
}

void map_mask(uint8_t mask)
{
    out_indexed(0x3c4, 0x02, mask);
}

void set_start(uint16_t start)
{
    out_indexed(0x3d4, 0x0c, static_cast<uint8_t>(start >> 8));
    out_indexed(0x3d4, 0x0d, static_cast<uint8_t>(start));
}

void dac_entry(uint8_t index, uint8_t r, uint8_t g, uint8_t b)
{
    outportb(0x3c8, index);
    outportb(0x3c9, r);
    outportb(0x3c9, g);
    outportb(0x3c9, b);
}

// Mode 13h unchained, as a planar program sets it up.
void planar_mode()
{
    int10(0x0013);
    out_indexed(0x3c4, 0x04, 0x06);
    out_indexed(0x3d4, 0x14, 0x00);
    out_indexed(0x3d4, 0x17, 0xe3);
}

void next_retrace_start()
{
    uint64_t n = pc_retrace_count();
    pc_run_until([n] { return pc_retrace_count() > n; }, PC_NS_PER_S);
}

std::array<uint8_t, 3> pixel(const pc_vga_picture &p, int x, int y)
{
    const uint8_t *px = &p.rgb[(static_cast<size_t>(y) * PC_VGA_WIDTH + x) * 3];
    return {px[0], px[1], px[2]};
}

// The RGB bytes of a 320 x 200 PNG file; empty when it is not one.
std::vector<uint8_t> decode_rgb(const std::string &png)
{
    struct ctx_free {
        void operator()(spng_ctx *c) const { spng_ctx_free(c); }
    };
    std::unique_ptr<spng_ctx, ctx_free> ctx(spng_ctx_new(0));
    spng_ihdr ihdr{};
    size_t size = 0;
    if (spng_set_png_buffer(ctx.get(), png.data(), png.size()) ||
        spng_get_ihdr(ctx.get(), &ihdr) || ihdr.width != 320 || ihdr.height != 200 ||
        ihdr.color_type != SPNG_COLOR_TYPE_TRUECOLOR ||
        spng_decoded_image_size(ctx.get(), SPNG_FMT_RGB8, &size))
        return {};
    std::vector<uint8_t> rgb(size);
    if (spng_decode_image(ctx.get(), rgb.data(), rgb.size(), SPNG_FMT_RGB8, 0))
        return {};
    return rgb;
}

TEST(PcVga, DisplayCombinationAnswersAColourVga)
{
    fresh();
    REGS r = int10(0x1a00);
    EXPECT_EQ(r.h.al, 0x1a);
    EXPECT_EQ(r.h.bl, 0x08);
    EXPECT_EQ(r.h.bh, 0x00);

    fresh({"QUILLAMO_PC_VGA=0"});
    r = int10(0x1a00);
    EXPECT_EQ(r.h.al, 0x00);  // nobody answers
    EXPECT_EQ(inportb(0x3da), 0xff);
    EXPECT_EQ(inportb(0x3c5), 0xff);
}

TEST(PcVga, ModeSetKeepsTheModeAndClearsThePlanes)
{
    fresh();
    int10(0x0013);
    out_indexed(0x3c4, 0x04, 0x06);
    __djgpp_nearptr_enable();
    memset(window(), 0x5a, 0x10000);  // all four planes are enabled after the mode set
    __djgpp_nearptr_disable();
    for (int p = 0; p < 4; p++)
        EXPECT_EQ(pc_vga_plane(p)[1234], 0x5a);

    int10(0x0093);  // bit 7: keep video memory
    EXPECT_EQ(pc_bios_video_mode(), 0x13);
    EXPECT_EQ(pc_vga_plane(3)[1234], 0x5a);
    EXPECT_NE(pc_audit_text().find("video_mode=13\n"), std::string::npos);

    int10(0x0003);
    EXPECT_EQ(pc_bios_video_mode(), 0x03);
    EXPECT_NE(pc_audit_text().find("video_mode=03\n"), std::string::npos);
    for (int p = 0; p < 4; p++)
        EXPECT_EQ(pc_vga_plane(p)[1234], 0x00);
    // The BIOS puts the sequencer back to the mode's own setting.
    outportb(0x3c4, 0x04);
    EXPECT_EQ(inportb(0x3c5), 0x02);
}

// A VGA keeps every window write in the planes the map mask selects at the
// moment of the write. Small values make writes that repeat what the window
// showed before common, the case a byte comparison alone would miss; the read
// map select changes in between too, as it must not change where writes go.
TEST(PcVga, WindowWritesEndUpInThePlanesAsOnAVga)
{
    fresh();
    planar_mode();
    std::array<std::array<uint8_t, 0x10000>, 4> model{};
    std::mt19937 rng(7);
    uint8_t mask = 0x0f;
    bool near = false;
    for (int step = 0; step < 4000; step++) {
        int what = static_cast<int>(rng() % 10);
        if (what == 0) {
            mask = static_cast<uint8_t>(1u << (rng() % 4));
            map_mask(mask);
        } else if (what == 1) {
            near = !near;
            if (near)
                __djgpp_nearptr_enable();
            else
                __djgpp_nearptr_disable();
        } else if (what == 2) {
            out_indexed(0x3ce, 0x04, static_cast<uint8_t>(rng() % 4));
        } else if (near) {
            uint32_t at = rng() % 0x10000;
            uint8_t value = static_cast<uint8_t>(rng() % 3);
            // Several planes at once: a value the lowest of them does not hold.
            if (mask == 0x0f)
                value = static_cast<uint8_t>(model[0][at] + 1);
            window()[at] = value;
            for (int p = 0; p < 4; p++)
                if (mask & (1 << p))
                    model[p][at] = value;
        }
    }
    if (near)
        __djgpp_nearptr_disable();
    for (int p = 0; p < 4; p++)
        EXPECT_EQ(memcmp(pc_vga_plane(p), model[p].data(), 0x10000), 0) << "plane " << p;
}

TEST(PcVga, StartAddressIsLatchedAtRetraceStart)
{
    fresh();
    planar_mode();
    set_start(16000);
    EXPECT_EQ(pc_vga_shown_start(), 0);
    next_retrace_start();
    EXPECT_TRUE(pc_retrace_active());
    EXPECT_EQ(pc_vga_shown_start(), 16000);
    // Written during a retrace: the latch has passed, the next one takes it.
    set_start(0);
    pc_run_until([] { return !pc_retrace_active(); }, PC_NS_PER_S);
    EXPECT_EQ(pc_vga_shown_start(), 16000);
    next_retrace_start();
    EXPECT_EQ(pc_vga_shown_start(), 0);
}

TEST(PcVga, InputStatusBit3IsTheVerticalRetrace)
{
    fresh();
    EXPECT_EQ(inportb(0x3da) & 0x08, 0);
    pc_run_for(pc_retrace_start_ns(2) - pc_now_ns());
    EXPECT_EQ(inportb(0x3da) & 0x08, 0x08);
    pc_run_for(pc_retrace_end_ns(2) - pc_now_ns());
    EXPECT_EQ(inportb(0x3da) & 0x08, 0);

    // A program waiting for the bit gets there on the virtual clock.
    while (!(inportb(0x3da) & 0x08)) {
    }
    EXPECT_EQ(pc_retrace_count(), 3u);
    EXPECT_GE(pc_now_ns(), pc_retrace_start_ns(3));
    EXPECT_LT(pc_now_ns(), pc_retrace_end_ns(3));
}

TEST(PcVga, DacTakesSixBitTriplesAndMovesOn)
{
    fresh();
    outportb(0x3c8, 5);
    for (uint8_t v : {0x3f, 0x41, 0x20, 0x10, 0x11, 0x12})
        outportb(0x3c9, v);
    EXPECT_EQ(pc_vga_dac(5), (std::array<uint8_t, 3>{63, 1, 32}));
    EXPECT_EQ(pc_vga_dac(6), (std::array<uint8_t, 3>{16, 17, 18}));
    EXPECT_EQ(inportb(0x3c8), 7);

    // A new index starts a new triple; the index wraps after 255.
    outportb(0x3c8, 9);
    outportb(0x3c9, 1);
    dac_entry(255, 4, 5, 6);
    outportb(0x3c9, 7);
    outportb(0x3c9, 8);
    outportb(0x3c9, 9);
    EXPECT_EQ(pc_vga_dac(9), (std::array<uint8_t, 3>{1, 0, 0}));
    EXPECT_EQ(pc_vga_dac(255), (std::array<uint8_t, 3>{4, 5, 6}));
    EXPECT_EQ(pc_vga_dac(0), (std::array<uint8_t, 3>{7, 8, 9}));
}

TEST(PcVga, PictureComesFromThePageTheDacAndTheBorder)
{
    fresh();
    planar_mode();
    dac_entry(1, 63, 0, 0);
    dac_entry(2, 0, 32, 0);
    dac_entry(3, 0, 0, 1);
    dac_entry(0x13, 10, 20, 30);
    int10(0x1001, 0x0300);  // border: entry 3
    __djgpp_nearptr_enable();
    // Page at 16000: pixel (x, y) is byte 16000 + y * 80 + x / 4 of plane x % 4.
    map_mask(0x02);
    window()[16000 + 7 * 80 + 2] = 1;   // (9, 7)
    map_mask(0x08);
    window()[16000 + 199 * 80 + 79] = 2;  // (319, 199)
    window()[16000 + 0 * 80 + 0] = 0x13;  // (3, 0)
    map_mask(0x01);
    window()[9 * 80 + 1] = 1;  // (4, 9) of page 0
    __djgpp_nearptr_disable();
    set_start(16000);
    next_retrace_start();

    auto picture = std::make_unique<pc_vga_picture>();
    pc_vga_compose(picture.get());
    EXPECT_EQ(pixel(*picture, 9, 7), (std::array<uint8_t, 3>{255, 0, 0}));
    EXPECT_EQ(pixel(*picture, 319, 199), (std::array<uint8_t, 3>{0, 130, 0}));  // 32 -> 129.5
    EXPECT_EQ(pixel(*picture, 3, 0), (std::array<uint8_t, 3>{40, 81, 121}));
    EXPECT_EQ(pixel(*picture, 4, 9), (std::array<uint8_t, 3>{0, 0, 0}));  // page 0 is not shown
    EXPECT_EQ(picture->border, (std::array<uint8_t, 3>{0, 0, 4}));

    // The pixel mask goes between the planes and the DAC.
    outportb(0x3c6, 0x0f);
    pc_vga_compose(picture.get());
    EXPECT_EQ(pixel(*picture, 3, 0), (std::array<uint8_t, 3>{0, 0, 4}));  // 0x13 & 0x0f = 3

    // Text mode shows no graphics, whatever the planes hold.
    int10(0x0083);
    pc_vga_compose(picture.get());
    EXPECT_EQ(pixel(*picture, 9, 7), (std::array<uint8_t, 3>{0, 0, 0}));
}

TEST(PcVga, CapturesShowTheFrameEachRetraceEnds)
{
    temp_dir dir;
    fresh({"QUILLAMO_PC_CAPTURE=" + dir.path, "QUILLAMO_PC_CAPTURE_AT=3,2"});
    planar_mode();
    dac_entry(1, 63, 0, 0);
    dac_entry(2, 0, 0, 63);
    __djgpp_nearptr_enable();
    map_mask(0x0f);
    memset(window(), 1, 16000);          // page 0 red
    memset(window() + 16000, 2, 16000);  // page 16000 blue
    __djgpp_nearptr_disable();
    next_retrace_start();  // 1: page 0 from now on
    set_start(16000);
    next_retrace_start();  // 2 ends a red frame, then shows page 16000
    next_retrace_start();  // 3 ends a blue frame
    pc_run_retraces(2);

    std::vector<uint8_t> red = decode_rgb(read_host_file(dir.path + "/frame-00002.png"));
    std::vector<uint8_t> blue = decode_rgb(read_host_file(dir.path + "/frame-00003.png"));
    ASSERT_EQ(red.size(), 320u * 200 * 3);
    ASSERT_EQ(blue.size(), 320u * 200 * 3);
    EXPECT_EQ(red[0], 255);
    EXPECT_EQ(red[2], 0);
    EXPECT_EQ(blue[3 * (320 * 200 - 1) + 2], 255);
    EXPECT_EQ(blue[3 * (320 * 200 - 1)], 0);
    EXPECT_FALSE(host_file_exists(dir.path + "/frame-00001.png"));
    EXPECT_FALSE(host_file_exists(dir.path + "/frame-00004.png"));
}

TEST(PcVga, NoNearPointersWhenSetSo)
{
    fresh({"QUILLAMO_PC_NEARPTR=0"});
    EXPECT_EQ(__djgpp_nearptr_enable(), 0);
    EXPECT_FALSE(pc_memory_nearptr_enabled());
    fresh();
    EXPECT_EQ(__djgpp_nearptr_enable(), 1);
    __djgpp_nearptr_disable();
}

TEST(PcVgaDeath, BadSettingsStopTheMachine)
{
    const char *const cases[][2] = {
        {"QUILLAMO_PC_VGA=yes", "QUILLAMO_PC_VGA=yes: expected 0 or 1"},
        {"QUILLAMO_PC_NEARPTR=2", "QUILLAMO_PC_NEARPTR=2: expected 0 or 1"},
        {"QUILLAMO_PC_CAPTURE_AT=1,,2", "expected retrace numbers from 1"},
        {"QUILLAMO_PC_CAPTURE_AT=0", "expected retrace numbers from 1"},
        {"QUILLAMO_PC_CAPTURE_AT=5", "QUILLAMO_PC_CAPTURE names no directory"},
    };
    for (const auto &c : cases)
        EXPECT_EXIT(fresh({c[0]}), testing::ExitedWithCode(125), c[1]) << c[0];
}

// ---- Chain-4, the CRT controller's addressing, the read map, the mode set ------

// A card set up in stages, and what each stage makes of one program's writes.
struct card_setup {
    const char *what;
    uint8_t memory_mode;  // sequencer register 4
    uint8_t underline;    // CRTC 0x14
    uint8_t mode_control;  // CRTC 0x17
    uint16_t start;
};

void set_up(const card_setup &c)
{
    int10(0x0013);
    out_indexed(0x3c4, 0x04, c.memory_mode);
    out_indexed(0x3d4, 0x14, c.underline);
    out_indexed(0x3d4, 0x17, c.mode_control);
    set_start(c.start);
}

uint8_t pattern(int x, int y)
{
    return static_cast<uint8_t>(1 + (x * 7 + y * 3) % 250);
}

// DAC entry i gets a colour of its own, so the picture names its bytes.
void distinct_dac()
{
    for (int i = 0; i < 256; i++) {
        auto index = static_cast<uint8_t>(i);
        dac_entry(index, static_cast<uint8_t>(index >> 2), static_cast<uint8_t>(index & 3), 0);
    }
}

std::array<uint8_t, 3> colour_of(uint8_t index)
{
    auto level = [](int v) { return static_cast<uint8_t>((v * 255 + 31) / 63); };
    return {level(index >> 2), level(index & 3), 0};
}

// What a planar program writes: pixel (x, y) of page 0 as byte y * 80 + x / 4
// with only plane x % 4 enabled.
void write_planar_pattern()
{
    __djgpp_nearptr_enable();
    for (int p = 0; p < 4; p++) {
        map_mask(static_cast<uint8_t>(1 << p));
        for (int y = 0; y < 200; y++)
            for (int x = p; x < 320; x += 4)
                window()[y * 80 + x / 4] = pattern(x, y);
    }
    __djgpp_nearptr_disable();
}

// The same program on paper: where its writes land on a card in the given
// memory mode, and the picture the CRT controller scans from there.
std::vector<uint8_t> expected_picture(const card_setup &c)
{
    std::array<std::array<uint8_t, 0x10000>, 4> planes{};
    bool chained = c.memory_mode & 0x08;
    for (int y = 0; y < 200; y++) {
        for (int x = 0; x < 320; x++) {
            uint32_t o = static_cast<uint32_t>(y * 80 + x / 4);
            int p = x % 4;
            if (!chained)
                planes[p][o] = pattern(x, y);
            else if ((o & 3) == static_cast<uint32_t>(p))  // only that plane is enabled
                planes[p][o & ~3u] = pattern(x, y);
        }
    }
    std::vector<uint8_t> picture(320 * 200);
    for (int y = 0; y < 200; y++) {
        for (int x = 0; x < 320; x++) {
            uint32_t counter = (c.start + y * 80 + x / 4) & 0xffff;
            uint32_t address = counter;
            if (c.underline & 0x40)
                address = counter << 2;
            else if (!(c.mode_control & 0x40))
                address = counter << 1 | ((counter >> ((c.mode_control & 0x20) ? 15 : 13)) & 1);
            picture[y * 320 + x] = planes[x % 4][address & 0xffff];
        }
    }
    return picture;
}

// A driver that skips (part of) the unchaining gets the picture a card would
// show it, not the one it meant.
TEST(PcVga, PictureFollowsTheMemoryModeAndTheCrtcAddressing)
{
    const card_setup cases[] = {
        {"the BIOS's mode 13h only", 0x0e, 0x40, 0xa3, 0},
        {"chain-4 off, CRTC left in doubleword mode", 0x06, 0x40, 0xa3, 0},
        {"word mode, bit 13 into bit 0", 0x06, 0x00, 0x83, 0},
        {"word mode, bit 15 into bit 0", 0x06, 0x00, 0xa3, 0x8000},
        {"unchained as a planar driver does it", 0x06, 0x00, 0xe3, 0},
    };
    auto picture = std::make_unique<pc_vga_picture>();
    for (const card_setup &c : cases) {
        fresh();
        distinct_dac();
        set_up(c);
        write_planar_pattern();
        next_retrace_start();
        pc_vga_compose(picture.get());
        std::vector<uint8_t> expected = expected_picture(c);
        int wrong = 0;
        for (int y = 0; y < 200; y++)
            for (int x = 0; x < 320; x++)
                wrong += pixel(*picture, x, y) != colour_of(expected[y * 320 + x]);
        EXPECT_EQ(wrong, 0) << c.what;
    }

    // Spot checks of the first case, worked out by hand: in chain-4 the write
    // of pixel (5, 0) (offset 1, plane 1 enabled) is the chained byte 1, shown
    // as pixel (1, 0); (21, 0) is offset 5 with plane 1, shown at (5, 0), and
    // (16, 0) offset 4 with plane 0, shown at (4, 0); the write of (1, 0)
    // (offset 0, plane 1 enabled) went nowhere, as offset 0 is plane 0's;
    // rows from 50 on lie beyond the 16,000 offsets the writes reached.
    fresh();
    distinct_dac();
    set_up(cases[0]);
    write_planar_pattern();
    next_retrace_start();
    pc_vga_compose(picture.get());
    EXPECT_EQ(pixel(*picture, 1, 0), colour_of(pattern(5, 0)));
    EXPECT_EQ(pixel(*picture, 5, 0), colour_of(pattern(21, 0)));
    EXPECT_EQ(pixel(*picture, 0, 0), colour_of(pattern(0, 0)));
    EXPECT_EQ(pixel(*picture, 2, 0), colour_of(pattern(10, 0)));
    EXPECT_EQ(pixel(*picture, 4, 0), colour_of(pattern(16, 0)));
    EXPECT_EQ(pixel(*picture, 319, 49), colour_of(pattern(4 * 15999 % 320 + 3, 15999 / 80)));
    EXPECT_EQ(pixel(*picture, 0, 50), colour_of(0));
    EXPECT_NE(pixel(*picture, 1, 0), colour_of(pattern(1, 0)));
}

// In chain-4 each window byte is one plane byte, for reads and writes alike,
// so the map mask only decides whether a write lands.
TEST(PcVga, ChainFourWindowReachesEveryFourthByteOfThePlanes)
{
    fresh();
    int10(0x0013);
    __djgpp_nearptr_enable();
    for (uint32_t o = 0; o < 0x10000; o++)
        window()[o] = static_cast<uint8_t>(o * 13 + (o >> 8));
    for (uint32_t o : {0u, 1u, 2u, 3u, 4u, 1234u, 40001u, 65535u}) {
        EXPECT_EQ(pc_vga_plane(static_cast<int>(o & 3))[o & ~3u],
                  static_cast<uint8_t>(o * 13 + (o >> 8)))
            << o;
        EXPECT_EQ(pc_vga_plane(static_cast<int>(o & 3))[(o & ~3u) + 1], 0) << o;
    }
    // Planes 0 and 2 only: the writes at offsets of planes 1 and 3 go nowhere,
    // and the window reads what the planes hold once the card looks again.
    map_mask(0x05);
    for (uint32_t o = 100; o < 108; o++)
        window()[o] = 0xee;
    map_mask(0x0f);
    for (uint32_t o = 100; o < 108; o++) {
        uint8_t kept = static_cast<uint8_t>(o * 13 + (o >> 8));
        EXPECT_EQ(window()[o], (o & 1) ? kept : 0xee) << o;
        EXPECT_EQ(pc_vga_plane(static_cast<int>(o & 3))[o & ~3u], window()[o]) << o;
    }
    // The read map select has no say in chain-4.
    out_indexed(0x3ce, 0x04, 0x02);
    EXPECT_EQ(window()[1235], static_cast<uint8_t>(1235 * 13 + (1235 >> 8)));
    __djgpp_nearptr_disable();
}

TEST(PcVga, PlanarReadsComeFromTheReadMapSelect)
{
    fresh();
    planar_mode();
    __djgpp_nearptr_enable();
    for (int p = 0; p < 4; p++) {
        map_mask(static_cast<uint8_t>(1 << p));
        window()[500] = static_cast<uint8_t>(0x10 + p);
    }
    for (uint8_t mask : {0x0f, 0x00}) {
        map_mask(mask);
        for (int q = 0; q < 4; q++) {
            out_indexed(0x3ce, 0x04, static_cast<uint8_t>(q));
            EXPECT_EQ(window()[500], 0x10 + q) << "mask " << int(mask) << " read map " << q;
        }
    }
    // A write under mask 0 reaches no plane; the window reads the plane again.
    window()[500] = 0x99;
    out_indexed(0x3ce, 0x04, 0x01);
    EXPECT_EQ(window()[500], 0x11);
    for (int p = 0; p < 4; p++)
        EXPECT_EQ(pc_vga_plane(p)[500], 0x10 + p);
    // The read map's plane selected with another: a write goes to both.
    map_mask(0x0a);
    out_indexed(0x3ce, 0x04, 0x03);
    EXPECT_EQ(window()[500], 0x13);
    window()[500] = 0x42;
    map_mask(0x0f);
    EXPECT_EQ(pc_vga_plane(1)[500], 0x42);
    EXPECT_EQ(pc_vga_plane(3)[500], 0x42);
    EXPECT_EQ(pc_vga_plane(0)[500], 0x10);
    __djgpp_nearptr_disable();
}

// The BIOS clears mode 13h's memory through the chain-4 window: every fourth
// byte of each plane. The rest is what a planar program must clear itself.
TEST(PcVga, ModeThirteenSetClearsWhatTheChainFourWindowReaches)
{
    fresh();
    planar_mode();
    __djgpp_nearptr_enable();
    map_mask(0x0f);
    memset(window(), 0x77, 0x10000);  // all planes hold 0, so every plane takes it
    __djgpp_nearptr_disable();
    int10(0x0013);
    int cleared = 0, kept = 0;
    for (int p = 0; p < 4; p++) {
        const uint8_t *plane = pc_vga_plane(p);
        for (uint32_t o = 0; o < 0x10000; o++) {
            cleared += (o % 4 == 0) && plane[o] == 0;
            kept += (o % 4 != 0) && plane[o] == 0x77;
        }
    }
    EXPECT_EQ(cleared, 4 * 16384);
    EXPECT_EQ(kept, 4 * 49152);
    // Bit 7 keeps it all.
    __djgpp_nearptr_enable();
    window()[8] = 0x31;  // chain-4: plane 0, byte 8
    __djgpp_nearptr_disable();
    int10(0x0093);
    EXPECT_EQ(pc_vga_plane(0)[8], 0x31);
    EXPECT_EQ(pc_vga_plane(1)[9], 0x77);
}

// After __djgpp_nearptr_disable the near pointer faults on a PC; the machine
// finds the write at the next point it looks at the window.
TEST(PcVgaDeath, WriteThroughADisabledNearPointerCrashes)
{
    struct next_step {
        const char *what;
        void (*step)();
    };
    const next_step cases[] = {
        {"a map mask change", [] { map_mask(0x02); }},
        {"near pointers on again", [] { __djgpp_nearptr_enable(); }},
        {"a mode set", [] { int10(0x0003); }},
        {"a look at the planes", [] { pc_vga_plane(0); }},
        {"the picture at a capture", [] { pc_run_retraces(2); }},
    };
    temp_dir dir;
    for (const next_step &c : cases) {
        EXPECT_EXIT(
            {
                fresh({"QUILLAMO_PC_CAPTURE=" + dir.path, "QUILLAMO_PC_CAPTURE_AT=1"});
                planar_mode();
                __djgpp_nearptr_enable();
                window()[0x100] = 1;  // fine: near pointers are on
                __djgpp_nearptr_disable();
                window()[0x1234] = 7;
                c.step();
            },
            testing::KilledBySignal(SIGABRT),
            "wrote to video memory at linear a1234 through a near pointer after "
            "__djgpp_nearptr_disable")
            << c.what;
    }
    // Never enabled at all: the same.
    EXPECT_EXIT(
        {
            fresh();
            planar_mode();
            window()[0] = 1;
            pc_vga_plane(0);
        },
        testing::KilledBySignal(SIGABRT), "at linear a0000 through a near pointer");
}

// ---- Finding the writes: every edge of the pieces the window is compared in ----

// Offsets at the edges of the words, blocks and chunks the card compares the
// window in, and the first and last byte of the window.
const uint32_t edge_offsets[] = {0, 7, 8, 255, 256, 4095, 4096, 32767, 32768, 65528, 65535};

// Each plane a content of its own, written plane by plane.
void distinct_planes()
{
    __djgpp_nearptr_enable();
    for (int p = 0; p < 4; p++) {
        map_mask(static_cast<uint8_t>(1 << p));
        for (uint32_t o = 0; o < 0x10000; o++)
            window()[o] = static_cast<uint8_t>(o * 7 + (o >> 9) + p * 61);
    }
    __djgpp_nearptr_disable();
}

using plane_set = std::array<std::array<uint8_t, 0x10000>, 4>;

std::unique_ptr<plane_set> copy_planes()
{
    auto planes = std::make_unique<plane_set>();
    for (int p = 0; p < 4; p++)
        memcpy((*planes)[static_cast<size_t>(p)].data(), pc_vga_plane(p), 0x10000);
    return planes;
}

// One byte written alone, then the card looks (a map mask write, even of the
// mask in force, makes it look): under every map mask, planar and chained,
// each byte lands where a VGA puts it, and nothing else moves.
TEST(PcVga, ASingleWrittenByteAtAnyEdgeLandsUnderEveryMask)
{
    for (bool chained : {false, true}) {
        for (int m = 0; m < 16; m++) {
            auto mask = static_cast<uint8_t>(m);
            fresh();
            planar_mode();
            distinct_planes();
            if (chained)
                out_indexed(0x3c4, 0x04, 0x0e);
            auto model = copy_planes();
            map_mask(mask);
            __djgpp_nearptr_enable();
            for (uint32_t o : edge_offsets) {
                uint8_t value = static_cast<uint8_t>(window()[o] ^ 0x5a);  // unlike what it shows
                window()[o] = value;
                map_mask(mask);
                for (int p = 0; p < 4; p++) {
                    bool lands = chained ? (o & 3) == static_cast<uint32_t>(p) && (mask & (1 << p))
                                         : (mask & (1 << p)) != 0;
                    if (lands)
                        (*model)[static_cast<size_t>(p)][chained ? o & ~3u : o] = value;
                }
            }
            __djgpp_nearptr_disable();
            for (int p = 0; p < 4; p++)
                EXPECT_EQ(memcmp(pc_vga_plane(p), (*model)[static_cast<size_t>(p)].data(), 0x10000), 0)
                    << (chained ? "chain-4" : "planar") << " mask " << m << " plane " << p;
            // And the window reads what the planes hold there now: in planar
            // mode the read map's plane 0, or the lowest plane of a mask
            // without it (see the header).
            size_t shown = (mask & 1) || mask == 0 ? 0 : static_cast<size_t>(std::countr_zero(mask));
            for (uint32_t o : edge_offsets) {
                uint8_t read = chained ? (*model)[o & 3][o & ~3u] : (*model)[shown][o];
                EXPECT_EQ(window()[o], read) << (chained ? "chain-4" : "planar") << " mask " << m
                                             << " offset " << o;
            }
        }
    }
}

// Writes at several edges at once, before one look, go in as well.
TEST(PcVga, WritesAtEveryEdgeAtOnceAllLand)
{
    fresh();
    planar_mode();
    distinct_planes();
    auto model = copy_planes();
    __djgpp_nearptr_enable();
    map_mask(0x04);
    for (uint32_t o : edge_offsets) {
        window()[o] = static_cast<uint8_t>(~window()[o]);
        (*model)[2][o] = window()[o];
    }
    map_mask(0x01);
    __djgpp_nearptr_disable();
    for (int p = 0; p < 4; p++)
        EXPECT_EQ(memcmp(pc_vga_plane(p), (*model)[static_cast<size_t>(p)].data(), 0x10000), 0) << p;
    EXPECT_EQ(memcmp(window(), (*model)[0].data(), 0x10000), 0);
}

// Every change of the plane shown, each leaving the whole window showing the
// new plane, and the byte at o as the model has it.
void check_every_switch(uint32_t o, const uint8_t (&model)[4], const char *stage)
{
    for (int from = 0; from < 4; from++) {
        for (int to = 0; to < 4; to++) {
            map_mask(static_cast<uint8_t>(1 << from));
            map_mask(static_cast<uint8_t>(1 << to));
            ASSERT_EQ(window()[o], model[to]) << stage << ": offset " << o << " from " << from
                                              << " to " << to;
            ASSERT_EQ(memcmp(window(), pc_vga_plane(to), 0x10000), 0)
                << stage << ": offset " << o << " from " << from << " to " << to;
        }
    }
}

// When the plane shown changes, the window changes only where the two planes
// differ; planes that differ in one byte at an edge, or not at all, or in a
// byte that a write to several planes at once made, must each leave the whole
// window showing the new plane.
TEST(PcVga, ChangingThePlaneShownShowsItWhole)
{
    for (uint32_t o : edge_offsets) {
        fresh();
        planar_mode();
        __djgpp_nearptr_enable();
        // Planes 1 and 2 agree; 0 and 3 differ from them and from each other.
        uint8_t model[4] = {0x10, 0x11, 0x11, 0x13};
        for (int p = 0; p < 4; p++) {
            map_mask(static_cast<uint8_t>(1 << p));
            window()[o] = model[p];
        }
        check_every_switch(o, model, "one plane at a time");
        // Every plane the same everywhere, then a byte written to several.
        map_mask(0x0f);
        memset(window(), 0x3c, 0x10000);
        for (uint8_t &m : model)
            m = 0x3c;
        check_every_switch(o, model, "all planes alike");
        for (uint8_t mask : {0x03, 0x05, 0x06, 0x09, 0x0a, 0x0c, 0x07, 0x0b, 0x0d, 0x0e}) {
            map_mask(mask);
            auto value = static_cast<uint8_t>(0x40 + mask);
            window()[o] = value;
            for (int p = 0; p < 4; p++)
                if (mask & (1 << p))
                    model[p] = value;
            check_every_switch(o, model, "several planes");
        }
        __djgpp_nearptr_disable();
    }
}

// From planar to chain-4 and back, the window shows each layout whole.
TEST(PcVga, SwitchingTheMemoryModeShowsTheOtherLayout)
{
    fresh();
    planar_mode();
    distinct_planes();
    auto model = copy_planes();
    out_indexed(0x3c4, 0x04, 0x0e);
    for (uint32_t o = 0; o < 0x10000; o++)
        ASSERT_EQ(window()[o], (*model)[o & 3][o & ~3u]) << o;
    out_indexed(0x3c4, 0x04, 0x06);
    map_mask(0x08);
    EXPECT_EQ(memcmp(window(), (*model)[3].data(), 0x10000), 0);
}

// A fault through a disabled near pointer names the lowest address written,
// wherever among the pieces it lies.
TEST(PcVgaDeath, FaultNamesTheLowestAddressWritten)
{
    for (uint32_t o : {255u, 4096u, 65535u}) {
        char expected[80];
        snprintf(expected, sizeof expected, "at linear %05x through a near pointer",
                 static_cast<unsigned>(0xa0000 + o));
        EXPECT_EXIT(
            {
                fresh();
                planar_mode();
                window()[o] = 1;
                if (o < 65535)
                    window()[o + 1] = 1;
                window()[65535] = 9;
                map_mask(0x02);
            },
            testing::KilledBySignal(SIGABRT), expected)
            << o;
    }
}

TEST(PcVga, CaptureDirectoryIsMadeWithItsParents)
{
    temp_dir dir;
    std::string captures = dir.path + "/runs/one/frames";
    fresh({"QUILLAMO_PC_CAPTURE=" + captures, "QUILLAMO_PC_CAPTURE_AT=2"});
    planar_mode();
    pc_run_retraces(2);
    EXPECT_EQ(decode_rgb(read_host_file(captures + "/frame-00002.png")).size(), 320u * 200 * 3);
    // An existing directory is used as it is.
    fresh({"QUILLAMO_PC_CAPTURE=" + captures, "QUILLAMO_PC_CAPTURE_AT=3"});
    pc_run_retraces(3);
    EXPECT_TRUE(host_file_exists(captures + "/frame-00002.png"));
    EXPECT_TRUE(host_file_exists(captures + "/frame-00003.png"));
}

TEST(PcVgaDeath, CaptureDirectoryThatCannotBeMadeStopsTheMachine)
{
    temp_dir dir;
    write_host_file(dir.path + "/file", "not a directory");
    std::string captures = dir.path + "/file/frames";
    EXPECT_EXIT(fresh({"QUILLAMO_PC_CAPTURE=" + captures, "QUILLAMO_PC_CAPTURE_AT=1"}),
                testing::ExitedWithCode(125), "cannot make the capture directory " + captures);
    // A directory that can be made but not written fails at the capture.
    std::string locked = dir.path + "/locked";
    EXPECT_EXIT(
        {
            fresh({"QUILLAMO_PC_CAPTURE=" + locked, "QUILLAMO_PC_CAPTURE_AT=1"});
            std::filesystem::remove(locked);
            write_host_file(locked, "");
            pc_run_retraces(1);
        },
        testing::ExitedWithCode(125), "cannot write the capture " + locked + "/frame-00001.png");
}

}  // namespace
