// The stand-in PC's VGA: its BIOS calls, registers, planes behind the window
// at 0xA0000, the DAC, the picture composed from them and the captures.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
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
// showed before common, the case a byte comparison alone would miss.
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
        } else {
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
    EXPECT_EXIT(
        {
            fresh({"QUILLAMO_PC_CAPTURE=/nonexistent/quillamo", "QUILLAMO_PC_CAPTURE_AT=1"});
            pc_run_retraces(1);
        },
        testing::ExitedWithCode(125), "cannot write the capture /nonexistent/quillamo/frame-00001.png");
}

}  // namespace
