// The DOS video driver on the stand-in PC: mode set and unchaining, the
// planar back buffer and its copy into the pages, flips at the retrace, the
// DAC shadow and its uploads, the border, lines, shutdown, and the image
// cache and blit.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <spng.h>

#include "dos/dos_vga.h"
#include "drivers.h"
#include "event.h"
#include "fs.h"
#include "graphics/image.h"
#include "graphics/palette.h"
#include "graphics/remap.h"
#include "log.h"
#include "pc/djgpp.h"
#include "pc/pc.h"
#include "pc/pc_audit.h"
#include "pc/pc_bios.h"
#include "pc/pc_memory.h"
#include "pc/pc_retrace.h"
#include "pc/pc_vga.h"
#include "run_program.h"
#include "script/script.h"
#include "temp_dir.h"

namespace {

constexpr uint8_t BACKGROUND = 200;

// A fresh machine and the driver as at program start, the palette reset.
void fresh(std::vector<std::string> extra = {})
{
    extra.push_back("QUILLAMO_PC_CLOCK=virtual");
    pc_reset_with(extra);
    video_drv = &dos_vga_driver;
    free(vga_back_buffer);
    vga_back_buffer = nullptr;
    vga_back_page = 0;
    for (auto &entry : vga_dac)
        entry = {};
    vga_palette_dirty = 1;
    vga_reset_pending = 0;
    vga_overscan_index = 0;
    vga_overscan_dirty = 0;
    palette_reset();
}

class DosVga : public testing::Test {
protected:
    void SetUp() override { fresh(); }
    void TearDown() override { vga_shutdown(); }
};

uint8_t back(int x, int y)
{
    return vga_back_buffer[(x % 4) * 16000 + y * 80 + x / 4];
}

// The byte of pixel (x, y) of the page at start in video memory.
uint8_t in_page(uint16_t start, int x, int y)
{
    return pc_vga_plane(x % 4)[(start + y * 80 + x / 4) & 0xffff];
}

// The four planes as they are now.
std::array<const uint8_t *, 4> planes_now()
{
    return {pc_vga_plane(0), pc_vga_plane(1), pc_vga_plane(2), pc_vga_plane(3)};
}

uint8_t card_register(uint16_t index_port, uint8_t index)
{
    outportb(index_port, index);
    return inportb(static_cast<uint16_t>(index_port + 1));
}

std::array<uint8_t, 3> dac_of(uint8_t r, uint8_t g, uint8_t b)
{
    return {vga_dac_lut[r], vga_dac_lut[g], vga_dac_lut[b]};
}

void frame()
{
    vga_copy_to_vram();
    vga_flip();
}

std::array<uint8_t, 3> picture_pixel(int x, int y)
{
    auto picture = std::make_unique<pc_vga_picture>();
    pc_vga_compose(picture.get());
    const uint8_t *p = &picture->rgb[(static_cast<size_t>(y) * 320 + x) * 3];
    return {p[0], p[1], p[2]};
}

bool contains(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

// ---- Mode, pages and palette ----------------------------------------------------

TEST_F(DosVga, InitSetsUpUnchainedMode13h)
{
    uint16_t w = 0, h = 0;
    vga_get_screen_dims(&w, &h);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 200);
    vga_init();
    EXPECT_EQ(pc_bios_video_mode(), 0x13);
    EXPECT_EQ(card_register(0x3c4, 0x04), 0x06);  // chain-4 and odd/even off
    EXPECT_EQ(pc_vga_map_mask(), 0x01);
    EXPECT_EQ(card_register(0x3ce, 0x03), 0x00);
    EXPECT_EQ(card_register(0x3d4, 0x14), 0x00);
    EXPECT_EQ(card_register(0x3d4, 0x17), 0xe3);
    EXPECT_FALSE(pc_memory_nearptr_enabled());
    ASSERT_NE(vga_back_buffer, nullptr);
    for (int i = 0; i < 64000; i++)
        ASSERT_EQ(vga_back_buffer[i], 0);
    EXPECT_EQ(vga_reset_pending, 1);
    for (int i = 0; i < 16; i++)
        EXPECT_EQ(vga_dac[i], dac_of(ega_palette[i].r, ega_palette[i].g, ega_palette[i].b)) << i;
    EXPECT_EQ(vga_dac[16], (std::array<uint8_t, 3>{0, 0, 0}));
    vga_get_screen_dims(&w, &h);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 200);
}

TEST_F(DosVga, DacLevelsAreRoundedToSixBits)
{
    EXPECT_EQ(vga_dac_lut[0], 0);
    EXPECT_EQ(vga_dac_lut[2], 0);
    EXPECT_EQ(vga_dac_lut[3], 1);
    EXPECT_EQ(vga_dac_lut[6], 1);
    EXPECT_EQ(vga_dac_lut[7], 2);
    EXPECT_EQ(vga_dac_lut[128], 32);
    EXPECT_EQ(vga_dac_lut[255], 63);
}

// The engine's writes through the window land in the planes as on a VGA:
// pixel (x, y) of the page at offset P is byte P + y * 80 + x / 4 of plane x % 4.
TEST_F(DosVga, CopiedPagesFollowThePlanarFormula)
{
    vga_init();
    auto first = [](int x, int y) { return static_cast<uint8_t>(x * 7 + y * 13); };
    auto second = [](int x, int y) { return static_cast<uint8_t>(x ^ (y * 3) ^ 0x5a); };
    for (int y = 0; y < 200; y++)
        for (int x = 0; x < 320; x++)
            vga_put_pixel(x, y, first(x, y));
    frame();
    for (int y = 0; y < 200; y++)
        for (int x = 0; x < 320; x++)
            vga_put_pixel(x, y, second(x, y));
    vga_copy_to_vram();
    auto planes = planes_now();
    int wrong = 0;
    for (int y = 0; y < 200; y++) {
        for (int x = 0; x < 320; x++) {
            wrong += planes[x % 4][y * 80 + x / 4] != first(x, y);
            wrong += planes[x % 4][16000 + y * 80 + x / 4] != second(x, y);
        }
    }
    EXPECT_EQ(wrong, 0);
    // Nothing beyond the two pages was touched.
    for (int p = 0; p < 4; p++)
        for (int o = 32000; o < 65536; o++)
            ASSERT_EQ(planes[p][o], 0) << p << " " << o;
}

TEST_F(DosVga, EachFlipShowsThePageJustCopiedAndDrawsIntoTheOther)
{
    vga_init();
    for (uint8_t n = 1; n <= 6; n++) {
        int32_t page = vga_back_page;
        memset(vga_back_buffer, n, 64000);
        frame();
        EXPECT_EQ(pc_vga_shown_start(), page) << int(n);
        EXPECT_NE(vga_back_page, page);
        EXPECT_FALSE(pc_retrace_active());  // the flip returns once the retrace is over
        EXPECT_EQ(in_page(pc_vga_shown_start(), 123, 45), n);
    }
}

// The picture on display, as palette indices, through a DAC whose entry i is
// a colour of its own.
std::vector<int> shown_indices()
{
    auto picture = std::make_unique<pc_vga_picture>();
    pc_vga_compose(picture.get());
    std::array<int, 256> level_of{};  // 8-bit level -> 6-bit DAC value, -1 for none
    level_of.fill(-1);
    for (int v = 0; v < 64; v++)
        level_of[(v * 255 + 31) / 63] = v;
    std::vector<int> shown(320 * 200, -1);
    for (int i = 0; i < 320 * 200; i++) {
        const uint8_t *px = &picture->rgb[static_cast<size_t>(i) * 3];
        int high = level_of[px[0]], low = level_of[px[1]];
        if (high >= 0 && low >= 0 && low < 4 && px[2] == 0)
            shown[i] = high * 4 + low;
    }
    return shown;
}

// What the card shows after the driver's flips is the frame drawn, pixel for
// pixel: the driver's unchaining is what makes its planar pages the picture.
// Left half done (the CRT controller back in the BIOS's doubleword mode), the
// same pages give another picture, as on a card.
TEST_F(DosVga, ShownPictureIsTheFrameDrawn)
{
    vga_init();
    for (int i = 0; i < 256; i++)
        vga_dac[i] = {static_cast<uint8_t>(i >> 2), static_cast<uint8_t>(i & 3), 0};
    auto drawn = [](int n, int x, int y) { return (x * 5 + y * 11 + n * 17) % 256; };
    for (int n = 0; n < 3; n++) {
        for (int y = 0; y < 200; y++)
            for (int x = 0; x < 320; x++)
                vga_put_pixel(x, y, static_cast<uint8_t>(drawn(n, x, y)));
        frame();
        std::vector<int> shown = shown_indices();
        int wrong = 0;
        for (int y = 0; y < 200; y++)
            for (int x = 0; x < 320; x++)
                wrong += shown[y * 320 + x] != drawn(n, x, y);
        EXPECT_EQ(wrong, 0) << "frame " << n;
    }
    outportb(0x3d4, 0x14);
    outportb(0x3d5, 0x40);
    pc_run_retraces(1);
    std::vector<int> shown = shown_indices();
    int wrong = 0;
    for (int y = 0; y < 200; y++)
        for (int x = 0; x < 320; x++)
            wrong += shown[y * 320 + x] != drawn(2, x, y);
    EXPECT_GT(wrong, 320 * 200 / 2);
}

// A flip that begins while a retrace is running must not take that retrace
// for the one that shows its page: the start address was latched before it
// was written.
TEST_F(DosVga, FlipDuringARetraceWaitsForTheNextOne)
{
    vga_init();
    frame();  // page 0 on display, 16000 hidden
    memset(vga_back_buffer, 9, 64000);
    vga_copy_to_vram();
    ASSERT_TRUE(pc_run_until([] { return pc_retrace_active(); }, PC_NS_PER_S));
    uint64_t retrace = pc_retrace_count();
    vga_flip();
    EXPECT_EQ(pc_vga_shown_start(), 16000);
    EXPECT_EQ(pc_retrace_count(), retrace + 1);
    EXPECT_GE(pc_now_ns(), pc_retrace_end_ns(retrace + 1));
    EXPECT_EQ(vga_back_page, 0);
}

TEST_F(DosVga, DacAndBorderReachThePicture)
{
    vga_init();
    vga_set_overscan_colour(0x80, 0x40, 0x20);
    EXPECT_EQ(vga_overscan_index, 16);
    uint8_t orange = palette_get_index(0xff, 0x80, 0x00);
    EXPECT_EQ(orange, 17);
    vga_put_pixel(200, 100, orange);
    frame();
    pc_run_retraces(1);
    EXPECT_EQ(pc_vga_overscan(), 16);
    EXPECT_EQ(pc_vga_dac(17), dac_of(0xff, 0x80, 0x00));
    EXPECT_EQ(picture_pixel(200, 100), (std::array<uint8_t, 3>{255, 130, 0}));
    EXPECT_EQ(picture_pixel(201, 100), (std::array<uint8_t, 3>{0, 0, 0}));
    auto picture = std::make_unique<pc_vga_picture>();
    pc_vga_compose(picture.get());
    EXPECT_EQ(picture->border, (std::array<uint8_t, 3>{130, 65, 32}));

    // Black is the first EGA colour.
    vga_set_overscan_colour(0, 0, 0);
    EXPECT_EQ(vga_overscan_index, 0);
    frame();
    EXPECT_EQ(pc_vga_overscan(), 0);
}

TEST_F(DosVga, ClearFillsWithThePaletteStatesBorderIndex)
{
    vga_clear();  // before init: nothing to fill, nothing happens
    vga_init();
    overscan_index = 5;
    vga_clear();
    for (int i = 0; i < 64000; i++)
        ASSERT_EQ(vga_back_buffer[i], 5) << i;
}

// The port writes of one stretch of the program, from a trace whose stretches
// are marked by writes to port 0x80.
std::vector<std::vector<std::pair<uint16_t, uint8_t>>> traced_stretches(const std::string &path)
{
    std::vector<std::vector<std::pair<uint16_t, uint8_t>>> stretches(1);
    std::istringstream in(read_host_file(path));
    long long t = 0;
    unsigned port = 0, value = 0;
    std::string line;
    while (std::getline(in, line)) {
        if (sscanf(line.c_str(), "%lld %x %x", &t, &port, &value) != 3)
            continue;
        if (port == 0x80)
            stretches.emplace_back();
        else
            stretches.back().emplace_back(static_cast<uint16_t>(port), static_cast<uint8_t>(value));
    }
    return stretches;
}

int writes_to(const std::vector<std::pair<uint16_t, uint8_t>> &writes, uint16_t port)
{
    int n = 0;
    for (const auto &w : writes)
        n += w.first == port;
    return n;
}

TEST(DosVgaTrace, DacIsSentAtTheFirstCopyAndAfterPaletteChangesOnly)
{
    temp_dir dir;
    std::string trace = dir.path + "/trace";
    fresh({"QUILLAMO_PC_TRACE=" + trace});
    vga_init();
    outportb(0x80, 1);
    vga_copy_to_vram();  // the reset: everything
    outportb(0x80, 2);
    vga_flip();  // the shadow is dirty from the program's start
    outportb(0x80, 3);
    frame();  // nothing changed
    outportb(0x80, 4);
    palette_get_index(0x12, 0x34, 0x56);  // a new entry
    vga_copy_to_vram();
    outportb(0x80, 5);
    vga_flip();
    outportb(0x80, 6);
    vga_set_overscan_colour(0xaa, 0x00, 0x00);  // an EGA colour: no new entry
    frame();
    outportb(0x80, 7);
    vga_shutdown();
    pc_stop();  // closes the trace

    auto s = traced_stretches(trace);
    ASSERT_EQ(s.size(), 8u);
    EXPECT_EQ(writes_to(s[1], 0x3c9), 768);
    EXPECT_EQ(writes_to(s[1], 0x3c8), 256);
    // The DAC goes out before the first map-mask write of the copy.
    EXPECT_EQ(s[1].front().first, 0x3c6);
    EXPECT_EQ(writes_to(s[2], 0x3c9), 768);
    EXPECT_EQ(writes_to(s[3], 0x3c9), 0);
    EXPECT_EQ(writes_to(s[4], 0x3c9), 0);  // never in the middle of a copy
    EXPECT_EQ(writes_to(s[5], 0x3c9), 768);
    EXPECT_EQ(writes_to(s[6], 0x3c9), 0);
    // Entry 16 went out as its 6-bit levels.
    for (size_t i = 0; i + 4 < s[5].size(); i++) {
        if (s[5][i].first == 0x3c8 && s[5][i].second == 16) {
            EXPECT_EQ(s[5][i + 1].second, 4);
            EXPECT_EQ(s[5][i + 2].second, 13);
            EXPECT_EQ(s[5][i + 3].second, 21);
        }
    }
}

TEST_F(DosVga, FirstCopySendsTheBorderAndTheWholeDacThenDrawsPageZero)
{
    // Made before the driver starts: they must reach the card all the same.
    vga_set_overscan_colour(0x10, 0x20, 0x30);
    palette_get_index(0x40, 0x50, 0x60);
    vga_init();
    EXPECT_EQ(pc_vga_overscan(), 0);
    EXPECT_EQ(pc_vga_dac(1), (std::array<uint8_t, 3>{0, 0, 0}));
    memset(vga_back_buffer, 7, 64000);
    vga_copy_to_vram();
    EXPECT_EQ(vga_reset_pending, 0);
    EXPECT_EQ(pc_vga_overscan(), 16);
    for (int i = 0; i < 256; i++)
        ASSERT_EQ(pc_vga_dac(static_cast<uint8_t>(i)), vga_dac[i]) << i;
    EXPECT_EQ(vga_dac[17], dac_of(0x40, 0x50, 0x60));
    EXPECT_EQ(in_page(0, 319, 199), 7);  // the page on display at that moment
    EXPECT_EQ(in_page(16000, 0, 0), 0);

    // Later copies send nothing.
    vga_flip();
    vga_dac[3] = {1, 2, 3};
    vga_copy_to_vram();
    EXPECT_NE(pc_vga_dac(3), vga_dac[3]);
    EXPECT_EQ(in_page(16000, 0, 0), 7);
}

TEST_F(DosVga, PaletteEntryIsLoggedAndShadowedBeforeAndAfterInit)
{
    temp_dir dir;
    log_init(true);
    palette_get_index(0x12, 0x34, 0x56);
    vga_init();
    vga_palette_dirty = 0;
    palette_get_index(0xff, 0xfe, 0x01);
    EXPECT_EQ(vga_palette_dirty, 1);
    log_close();
    std::string log = read_host_file("quillamo.log");
    EXPECT_TRUE(contains(log, "vga_update_palette_slot: vga_palette[16] = 18, 52, 86 -> 4, 13, 21 "
                              "(dither 0 0)\n"))
        << log;
    EXPECT_TRUE(contains(log, "vga_update_palette_slot: vga_palette[17] = 255, 254, 1 -> 63, 63, 0 "
                              "(dither 0 0)\n"))
        << log;
    EXPECT_EQ(vga_dac[17], (std::array<uint8_t, 3>{63, 63, 0}));
}

TEST_F(DosVga, RemapperChangeRaisesTheRevisionAndLeavesTheDac)
{
    vga_init();
    auto dac = vga_dac;
    uint32_t revision = palette_revision;
    vga_set_palette_remapper(REMAPPER_NONE, REMAPPER_MODE_NEAREST);
    EXPECT_EQ(palette_revision, revision + 1);
    vga_set_palette_remapper(REMAPPER_EGA, REMAPPER_MODE_HALF);
    EXPECT_EQ(palette_revision, revision + 2);
    EXPECT_EQ(palette_remapper, REMAPPER_EGA);
    EXPECT_EQ(palette_remapper_mode, REMAPPER_MODE_HALF);
    EXPECT_EQ(remap_table[9], (remap_entry{DITHER_FILL_A, 9, 9}));
    EXPECT_EQ(vga_dac, dac);
}

// ---- Lines ------------------------------------------------------------------------

std::set<std::pair<int, int>> drawn_points()
{
    std::set<std::pair<int, int>> points;
    for (int y = 0; y < 200; y++)
        for (int x = 0; x < 320; x++)
            if (back(x, y) != BACKGROUND)
                points.insert({x, y});
    return points;
}

TEST_F(DosVga, LinesPlotTheirOnScreenPoints)
{
    struct line_case {
        int16_t x0, y0, x1, y1;
        std::set<std::pair<int, int>> points;
    };
    std::set<std::pair<int, int>> row100;
    for (int x = 0; x <= 10; x++)
        row100.insert({x, 100});
    const std::vector<line_case> cases = {
        {5, 5, 5, 5, {{5, 5}}},
        {-10, 100, 10, 100, row100},
        {0, 0, 3, 1, {{0, 0}, {1, 0}, {2, 1}, {3, 1}}},
        {3, 1, 0, 0, {{3, 1}, {2, 1}, {1, 0}, {0, 0}}},
        {0, 0, 1, 3, {{0, 0}, {0, 1}, {1, 2}, {1, 3}}},
        {319, 199, 325, 199, {{319, 199}}},
        {-50, -50, -10, -5, {}},
    };
    vga_init();
    for (const line_case &c : cases) {
        memset(vga_back_buffer, BACKGROUND, 64000);
        vga_draw_line(c.x0, c.y0, c.x1, c.y1, 0xff, 0xff, 0xff);
        EXPECT_EQ(drawn_points(), c.points) << c.x0 << "," << c.y0 << " " << c.x1 << "," << c.y1;
        for (auto [x, y] : c.points)
            EXPECT_EQ(back(x, y), 15);  // white is EGA colour 15
    }
}

TEST_F(DosVga, LineOffScreenStillAddsItsColour)
{
    vga_init();
    memset(vga_back_buffer, BACKGROUND, 64000);
    vga_draw_line(-100, -100, -20, -30, 0x01, 0x02, 0x03);
    EXPECT_EQ(palette_count, 17);
    EXPECT_EQ(palette_rgb[16], (palette_colour{1, 2, 3}));
    EXPECT_TRUE(drawn_points().empty());
    // Before init nothing is drawn either.
    vga_shutdown();
    vga_draw_line(0, 0, 10, 10, 0xff, 0xff, 0xff);
}

// Deltas beyond the 16-bit range: the visible part still lies on the line.
TEST_F(DosVga, LongLinesKeepTheirCourse)
{
    vga_init();
    memset(vga_back_buffer, BACKGROUND, 64000);
    vga_draw_line(-20000, 0, 20000, 199, 0xff, 0xff, 0xff);
    auto points = drawn_points();
    EXPECT_EQ(points.size(), 320u);  // one per column
    for (auto [x, y] : points) {
        double ideal = (x + 20000) * 199.0 / 40000.0;
        EXPECT_NEAR(y, ideal, 1.0) << x;
    }
    memset(vga_back_buffer, BACKGROUND, 64000);
    vga_draw_line(160, -1000, 161, 32767, 0xff, 0xff, 0xff);
    points = drawn_points();
    EXPECT_EQ(points.size(), 200u);  // one per row
    for (auto [x, y] : points)
        EXPECT_EQ(x, 160) << y;  // the step to 161 comes half way, far below
}

// The line walk as the contract states it, point by point, into a screen of
// 320 x 200 bytes.
void model_line(std::vector<uint8_t> &screen, int x0, int y0, int x1, int y1, uint8_t colour)
{
    auto plot = [&](int x, int y) {
        if (x >= 0 && x < 320 && y >= 0 && y < 200)
            screen[y * 320 + x] = colour;
    };
    int dx = std::abs(x1 - x0), dy = std::abs(y1 - y0);
    bool x_major = dy <= dx;
    int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    int x = x0, y = y0;
    plot(x, y);
    int error = 0;
    while (x_major ? x != x1 : y != y1) {
        error += x_major ? dy : dx;
        (x_major ? x : y) += x_major ? sx : sy;
        if (2 * error > (x_major ? dx : dy)) {
            error -= x_major ? dx : dy;
            (x_major ? y : x) += x_major ? sy : sx;
        }
        plot(x, y);
    }
}

std::vector<uint8_t> back_buffer_screen();

// Lines with both ends on screen take a walk without per-point tests (mostly
// horizontal ones four columns at a time, from any column); lines with an end
// off screen test each point. Both against the contract's walk: ends on the
// screen's edges, just beyond them, in every direction and slope.
TEST_F(DosVga, LinesMatchTheWalkPointForPoint)
{
    vga_init();
    std::mt19937 rng(1234);
    auto coordinate = [&](int limit) {
        switch (rng() % 4) {
        case 0:  // on an edge or just beyond it
            return std::array<int, 4>{0, limit - 1, -1, limit}[rng() % 4];
        case 1:
            return static_cast<int>(rng() % 400) - 40;
        default:
            return static_cast<int>(rng() % static_cast<unsigned>(limit));
        }
    };
    std::vector<uint8_t> expected(320 * 200, BACKGROUND);
    memset(vga_back_buffer, BACKGROUND, 64000);
    int both_on_screen = 0;
    for (int n = 0; n < 4000; n++) {
        int x0 = coordinate(320), y0 = coordinate(200), x1 = coordinate(320), y1 = coordinate(200);
        if (n % 7 == 0) {  // short lines, and points
            x1 = x0 + static_cast<int>(rng() % 7) - 3;
            y1 = y0 + static_cast<int>(rng() % 7) - 3;
        }
        both_on_screen += x0 >= 0 && x0 < 320 && y0 >= 0 && y0 < 200 && x1 >= 0 && x1 < 320 &&
                          y1 >= 0 && y1 < 200;
        uint8_t colour = static_cast<uint8_t>(n % 16);
        const palette_colour &c = ega_palette[colour];
        vga_draw_line(static_cast<int16_t>(x0), static_cast<int16_t>(y0), static_cast<int16_t>(x1),
                      static_cast<int16_t>(y1), c.r, c.g, c.b);
        model_line(expected, x0, y0, x1, y1, colour);
        if (n % 50 == 49) {
            ASSERT_EQ(back_buffer_screen(), expected) << "after line " << n;
            memset(vga_back_buffer, BACKGROUND, 64000);
            std::fill(expected.begin(), expected.end(), BACKGROUND);
        }
    }
    EXPECT_GT(both_on_screen, 1000);
    EXPECT_EQ(palette_count, 16);
}

// ---- Shutdown and failures ------------------------------------------------------

TEST_F(DosVga, ShutdownReturnsToTextModeEveryTime)
{
    vga_init();
    vga_shutdown();
    EXPECT_EQ(pc_bios_video_mode(), 0x03);
    EXPECT_EQ(vga_back_buffer, nullptr);
    REGS r{};
    r.x.ax = 0x0013;
    int86(0x10, &r, &r);
    vga_shutdown();
    EXPECT_EQ(pc_bios_video_mode(), 0x03);
    // Without a back buffer the frame slots do nothing, and the flip does not wait.
    int64_t before = pc_now_ns();
    vga_copy_to_vram();
    vga_flip();
    EXPECT_EQ(pc_now_ns(), before);
}

TEST(DosVgaExit, NormalQuitPrintsNothingAndLeavesTextMode)
{
    temp_dir dir;
    std::string audit = dir.path + "/audit";
    run_result r = run_in_child([&] {
        fresh({"QUILLAMO_PC_AUDIT=" + audit});
        vga_init();
        vga_shutdown();  // the engine's, then the exit handler's
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(contains(read_host_file(audit), "video_mode=03\n"));
}

TEST(DosVgaExit, FatalScriptErrorIsPrintedOnTheTextScreen)
{
    temp_dir dir;
    write_host_file("main.lua", "function _QLRunThreads() error('boom') end\n");
    std::string audit = dir.path + "/audit";
    run_result r = run_in_child([&] {
        fresh({"QUILLAMO_PC_AUDIT=" + audit});
        fs_init("quillamo", 0, nullptr);
        event_init();
        script_start();
        vga_init();
        script_run_threads();  // ends the process
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.out, "Unhandled script error!")) << r.out;
    EXPECT_TRUE(contains(r.out, "main.lua:1: boom")) << r.out;
    EXPECT_TRUE(contains(read_host_file(audit), "video_mode=03\n"));
}

TEST(DosVgaExit, NoVgaOrNoNearPointersEndTheProgram)
{
    struct failure {
        const char *setting;
        const char *message;
        const char *log;
    };
    const failure cases[] = {
        {"QUILLAMO_PC_VGA=0", "Sorry pal, Quillamo needs a VGA card.\n",
         "dos_vga:vga_init: Failed VGA BIOS check, exiting"},
        {"QUILLAMO_PC_NEARPTR=0", "Sorry pal, Quillamo needs near pointers.\n",
         "dos_vga:vga_init: Failed to enable near pointers.\n"},
    };
    for (const failure &c : cases) {
        temp_dir dir;
        run_result r = run_in_child([&] {
            fresh({c.setting});
            log_init(true);
            vga_init();
        });
        EXPECT_EQ(r.status, 255) << c.setting;
        EXPECT_EQ(r.out, c.message);
        EXPECT_EQ(read_host_file("quillamo.log"), c.log);
    }
}

// ---- Captures -------------------------------------------------------------------------

std::string run_and_capture(const std::string &dir)
{
    fresh({"QUILLAMO_PC_CAPTURE=" + dir, "QUILLAMO_PC_CAPTURE_AT=4,7"});
    vga_init();
    vga_set_overscan_colour(0x20, 0x40, 0x60);
    for (int n = 0; n < 8; n++) {
        vga_clear();
        vga_draw_line(0, 0, 319, 199, static_cast<uint8_t>(40 * n), 0x80, 0xff);
        vga_draw_line(static_cast<int16_t>(n * 10), 199, 160, 0, 0xff, 0xff, 0x55);
        frame();
    }
    vga_shutdown();
    return read_host_file(dir + "/frame-00004.png") + "|" + read_host_file(dir + "/frame-00007.png");
}

TEST(DosVgaCapture, HeadlessFramesAreTheSameOnEveryRun)
{
    temp_dir a, b;
    std::string first = run_and_capture(a.path);
    std::string second = run_and_capture(b.path);
    EXPECT_GT(first.size(), 100u);
    EXPECT_EQ(first, second);
    EXPECT_NE(first.substr(0, first.find('|')), first.substr(first.find('|') + 1));

    struct ctx_free {
        void operator()(spng_ctx *c) const { spng_ctx_free(c); }
    };
    std::string png = read_host_file(a.path + "/frame-00007.png");
    std::unique_ptr<spng_ctx, ctx_free> ctx(spng_ctx_new(0));
    ASSERT_EQ(spng_set_png_buffer(ctx.get(), png.data(), png.size()), 0);
    std::vector<uint8_t> rgb(320 * 200 * 3);
    ASSERT_EQ(spng_decode_image(ctx.get(), rgb.data(), rgb.size(), SPNG_FMT_RGB8, 0), 0);
    // The diagonal's end, on the black clear colour.
    EXPECT_EQ(rgb[(199 * 320 + 319) * 3 + 2], 255);
    EXPECT_EQ(rgb[(100 * 320 + 5) * 3 + 2], 0);
}

// ---- Images ---------------------------------------------------------------------

struct image_deleter {
    void operator()(image *img) const { image_destroy(img); }
};
using image_ptr = std::unique_ptr<image, image_deleter>;

constexpr uint8_t KEY = 3;
constexpr uint8_t INVISIBLE = 5;  // alpha 0
constexpr uint8_t FAINT = 6;      // alpha 1: drawn

uint8_t test_value(int x, int y)
{
    return static_cast<uint8_t>(1 + (x * 3 + y * 5) % 15);
}

// 10 x 6 (pitch 12), values 1 to 15 whose colours are the EGA colours, so a
// value is its own global palette index.
image_ptr test_image()
{
    image_ptr img(image_create(nullptr, 0, 0, KEY));
    img->width = 10;
    img->height = 6;
    img->pitch = 12;
    img->pixels = static_cast<uint8_t *>(calloc(12 * 6, 1));
    for (int y = 0; y < 6; y++)
        for (int x = 0; x < 10; x++)
            img->pixels[y * 12 + x] = test_value(x, y);
    for (int i = 0; i < 16; i++)
        img->palette[i] = {ega_palette[i].r, ega_palette[i].g, ega_palette[i].b};
    img->alpha[INVISIBLE] = 0;
    img->alpha[FAINT] = 1;
    return img;
}

struct blit_case {
    int16_t x, y;
    uint8_t flags;
    int16_t sx0, sy0, sx1, sy1;
};

// What the blit contract says the screen shows: pixel (x + i, y + j) is
// pixel (sx0 + i, sy0 + j) of the image mirrored by the flags, the rectangle
// cut to the image, transparent pixels and points off screen left out.
std::vector<uint8_t> expected_screen(const blit_case &c)
{
    std::vector<uint8_t> screen(320 * 200, BACKGROUND);
    auto cut = [](int v, int limit) { return std::min(std::max(v, 0), limit); };
    int sx0 = cut(c.sx0, 10), sx1 = cut(c.sx1, 10), sy0 = cut(c.sy0, 6), sy1 = cut(c.sy1, 6);
    for (int j = 0; j < sy1 - sy0; j++) {
        for (int i = 0; i < sx1 - sx0; i++) {
            int sx = c.x + i, sy = c.y + j;
            if (sx < 0 || sx >= 320 || sy < 0 || sy >= 200)
                continue;
            int m = sx0 + i, r = sy0 + j;
            int col = (c.flags & FLIP_H) ? 9 - m : m;
            int row = (c.flags & FLIP_V) ? 5 - r : r;
            uint8_t v = test_value(col, row);
            if (v != KEY && v != INVISIBLE)
                screen[sy * 320 + sx] = v;
        }
    }
    return screen;
}

std::vector<uint8_t> back_buffer_screen()
{
    std::vector<uint8_t> screen(320 * 200);
    for (int y = 0; y < 200; y++)
        for (int x = 0; x < 320; x++)
            screen[y * 320 + x] = back(x, y);
    return screen;
}

TEST_F(DosVga, BlitsShowTheMirroredSourceRectangleClippedToTheScreen)
{
    const std::vector<blit_case> cases = {
        {100, 50, 0, 0, 0, 10, 6},           // whole, inside
        {101, 51, 0, 0, 0, 10, 6},           // every plane offset
        {102, 52, 0, 0, 0, 10, 6},
        {103, 53, 0, 0, 0, 10, 6},
        {-5, 10, 0, 0, 0, 10, 6},            // left edge
        {-5, 10, FLIP_H, 0, 0, 10, 6},
        {315, 10, 0, 0, 0, 10, 6},           // right edge
        {313, 10, FLIP_H, 0, 0, 10, 6},
        {40, -3, 0, 0, 0, 10, 6},            // top edge
        {40, -3, FLIP_V, 0, 0, 10, 6},
        {40, 197, 0, 0, 0, 10, 6},           // bottom edge
        {41, 196, FLIP_H | FLIP_V, 0, 0, 10, 6},
        {-3, -2, FLIP_H | FLIP_V, 0, 0, 10, 6},  // a corner
        {316, 197, FLIP_H, 0, 0, 10, 6},
        {-10, 10, 0, 0, 0, 10, 6},           // just off each side
        {320, 10, 0, 0, 0, 10, 6},
        {10, -6, 0, 0, 0, 10, 6},
        {10, 200, 0, 0, 0, 10, 6},
        {-32768, -32768, 0, 0, 0, 10, 6},
        {32767, 32767, FLIP_H, 0, 0, 10, 6},
        {77, 33, 0, 2, 1, 7, 5},             // a sub-rectangle
        {78, 33, FLIP_H, 2, 1, 7, 5},
        {79, 34, FLIP_V, 1, 2, 9, 4},
        {-1, 20, FLIP_H, 3, 0, 8, 6},
        {50, 50, 0, 6, 0, 3, 6},             // empty: sx0 >= sx1
        {50, 50, FLIP_H, 6, 0, 3, 6},
        {50, 50, 0, 0, 4, 10, 4},            // empty: sy0 >= sy1
        {60, 60, 0, -3, -2, 20, 30},         // beyond the image: cut
        {60, 60, FLIP_H, -3, -2, 20, 30},
    };
    vga_init();
    image_ptr img = test_image();
    for (const blit_case &c : cases) {
        memset(vga_back_buffer, BACKGROUND, 64000);
        vga_blit_image(img.get(), c.x, c.y, c.flags, c.sx0, c.sy0, c.sx1, c.sy1);
        EXPECT_EQ(back_buffer_screen(), expected_screen(c))
            << "at " << c.x << "," << c.y << " flags " << int(c.flags) << " [" << c.sx0 << ","
            << c.sx1 << ")x[" << c.sy0 << "," << c.sy1 << ")";
    }
}

TEST_F(DosVga, BlitEdgesAsTheContractNamesThem)
{
    vga_init();
    image_ptr img = image_ptr(image_create(nullptr, 0, 0, -1));
    img->width = 10;
    img->height = 1;
    img->pitch = 12;
    img->pixels = static_cast<uint8_t *>(calloc(12, 1));
    for (int x = 0; x < 10; x++) {
        img->pixels[x] = static_cast<uint8_t>(x + 1);
        img->palette[x + 1] = {ega_palette[x + 1].r, ega_palette[x + 1].g, ega_palette[x + 1].b};
    }
    auto row = [](int from, int to) {
        std::vector<int> v;
        for (int x = from; x <= to; x++)
            v.push_back(back(x, 0));
        return v;
    };
    memset(vga_back_buffer, BACKGROUND, 64000);
    vga_blit_image(img.get(), -5, 0, 0, 0, 0, 10, 1);
    EXPECT_EQ(row(0, 5), (std::vector<int>{6, 7, 8, 9, 10, BACKGROUND}));  // columns 5 to 9
    memset(vga_back_buffer, BACKGROUND, 64000);
    vga_blit_image(img.get(), -5, 0, FLIP_H, 0, 0, 10, 1);
    EXPECT_EQ(row(0, 5), (std::vector<int>{5, 4, 3, 2, 1, BACKGROUND}));  // columns 4 to 0
    memset(vga_back_buffer, BACKGROUND, 64000);
    vga_blit_image(img.get(), 315, 0, 0, 0, 0, 10, 1);
    EXPECT_EQ(row(314, 319), (std::vector<int>{BACKGROUND, 1, 2, 3, 4, 5}));  // columns 0 to 4
}

TEST_F(DosVga, TransparentPixelsLeaveTheBackBufferAlone)
{
    vga_init();
    image_ptr img = test_image();
    memset(vga_back_buffer, BACKGROUND, 64000);
    vga_blit_image(img.get(), 0, 0, 0, 0, 0, 10, 6);
    int key = 0, invisible = 0, faint = 0;
    for (int y = 0; y < 6; y++) {
        for (int x = 0; x < 10; x++) {
            uint8_t v = test_value(x, y);
            if (v == KEY)
                key += back(x, y) == BACKGROUND;
            if (v == INVISIBLE)
                invisible += back(x, y) == BACKGROUND;
            if (v == FAINT)
                faint += back(x, y) == FAINT;
        }
    }
    // Each value appears four times in the 60 pixels.
    EXPECT_EQ(key, 4);
    EXPECT_EQ(invisible, 4);
    EXPECT_EQ(faint, 4);
    // The padding columns 10 and 11 are never drawn.
    EXPECT_EQ(back(10, 0), BACKGROUND);
    EXPECT_EQ(back(11, 5), BACKGROUND);
}

TEST_F(DosVga, CopyIsRebuiltWhenThePaletteRevisionMoves)
{
    vga_init();
    image_ptr img = test_image();
    img->palette[20] = {1, 2, 3};  // new to the palette
    img->pixels[0] = 20;
    uint32_t before = palette_revision;
    vga_blit_image(img.get(), 0, 0, 0, 0, 0, 10, 6);
    ASSERT_NE(img->hw, nullptr);
    EXPECT_EQ(img->hw->revision, before);  // read before the colours were matched
    EXPECT_EQ(palette_revision, before + 1);
    EXPECT_EQ(back(0, 0), 16);
    vga_blit_image(img.get(), 0, 0, 0, 0, 0, 10, 6);
    EXPECT_EQ(img->hw->revision, palette_revision);  // converted again
    const hw_image *kept = img->hw;
    vga_blit_image(img.get(), 0, 0, 0, 0, 0, 10, 6);
    EXPECT_EQ(img->hw, kept);  // reused
    EXPECT_EQ(img->hw->plane_pitch, 3);
    EXPECT_EQ(img->hw->plane_size, 18u);
    // Any change of the revision outdates it.
    vga_set_palette_remapper(REMAPPER_NONE, REMAPPER_MODE_NEAREST);
    vga_blit_image(img.get(), 0, 0, 0, 0, 0, 10, 6);
    EXPECT_EQ(img->hw->revision, palette_revision);
}

// Under a dithering remapper the pattern belongs to the image: drawn one
// column further, the same image shows the same pattern relative to its corner.
TEST_F(DosVga, EgaRemapperAfterARemapperChangeDithersFromTheImagesCorner)
{
    vga_init();
    image_ptr img(image_create(nullptr, 0, 0, -1));
    img->width = 8;
    img->height = 4;
    img->pitch = 8;
    img->pixels = static_cast<uint8_t *>(calloc(32, 1));  // all value 0
    img->palette[0] = {0x80, 0x80, 0x80};
    memset(vga_back_buffer, BACKGROUND, 64000);
    vga_blit_image(img.get(), 10, 20, 0, 0, 0, 8, 4);
    vga_blit_image(img.get(), 10, 20, 0, 0, 0, 8, 4);
    uint8_t grey = palette_get_index(0x80, 0x80, 0x80);
    EXPECT_EQ(back(10, 20), grey);  // no remapper: the palette index itself

    vga_set_palette_remapper(REMAPPER_EGA, REMAPPER_MODE_HALF);
    EXPECT_EQ(remap_table[grey], (remap_entry{DITHER_HALF, 7, 8}));
    for (int at : {10, 11}) {
        memset(vga_back_buffer, BACKGROUND, 64000);
        vga_blit_image(img.get(), static_cast<int16_t>(at), 20, 0, 0, 0, 8, 4);
        for (int j = 0; j < 4; j++)
            for (int i = 0; i < 8; i++)
                ASSERT_EQ(back(at + i, 20 + j), (i + j) % 2 == 0 ? 7 : 8) << at << " " << i << "," << j;
    }
    // Mirrored, the pattern is that of the mirrored pixels.
    memset(vga_back_buffer, BACKGROUND, 64000);
    vga_blit_image(img.get(), 10, 20, FLIP_H, 0, 0, 8, 4);
    EXPECT_EQ(back(10, 20), 8);  // image column 7 of row 0
}

// The conversion byte by byte against its definition: every plane byte is
// remap_pixel of the matched colour at the pixel's own position, every mask
// byte 0x00 for the colour key or alpha 0, and each row's cover what its mask
// shows left of the padding; under a dithering remapper some values dither
// and others do not, and a row may hold both. Widths around the eight-byte
// steps of the cover test and images without pixels too.
TEST_F(DosVga, ConversionMatchesItsDefinitionByteForByte)
{
    vga_init();
    vga_set_palette_remapper(REMAPPER_EGA, REMAPPER_MODE_HALF);
    uint32_t seed = 7;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7fff; };
    for (uint16_t width : {1, 5, 30, 31, 32, 33, 37, 70}) {
        for (bool with_pixels : {true, false}) {
            const uint16_t height = 9;
            const uint16_t pitch = static_cast<uint16_t>((width + 3) & ~3);
            image_ptr img(image_create(nullptr, 0, 0, -1));
            img->width = width;
            img->height = height;
            img->pitch = pitch;
            img->colour_key = 3;
            // Exact EGA colours (no dither), a grey between two (dithered),
            // and a transparent entry.
            img->palette[0] = {0x80, 0x80, 0x80};
            img->palette[1] = {0x00, 0x00, 0xAA};
            img->palette[2] = {0x40, 0x40, 0x40};
            img->palette[4] = {0xFF, 0xFF, 0x55};
            img->alpha[4] = 0;
            if (with_pixels) {
                img->pixels = static_cast<uint8_t *>(calloc(static_cast<size_t>(pitch) * height, 1));
                for (int i = 0; i < pitch * height; i++)
                    img->pixels[i] = static_cast<uint8_t>(next() % 6);
                // Whole rows of one kind, so that every cover occurs.
                // Their padding columns hold the other kind, which must not count.
                memset(img->pixels + pitch, 3, pitch);
                memset(img->pixels + 2 * pitch, 1, pitch);
                for (int x = width; x < pitch; x++) {
                    img->pixels[pitch + x] = 1;
                    img->pixels[2 * pitch + x] = 3;
                }
            }
            vga_blit_image(img.get(), 0, 0, 0, 0, 0, width, height);
            vga_blit_image(img.get(), 0, 0, 0, 0, 0, width, height);  // after colours were added
            const hw_image *hw = img->hw;
            ASSERT_NE(hw, nullptr);
            ASSERT_EQ(hw->revision, palette_revision);
            for (uint32_t p = 0; p < 4; p++) {
                for (uint32_t y = 0; y < height; y++) {
                    uint8_t all = 0xff, any = 0;
                    for (uint32_t k = 0; k < pitch / 4u; k++) {
                        const uint32_t x = 4 * k + p;
                        const uint8_t v = with_pixels ? img->pixels[y * pitch + x] : 0;
                        const image_colour &c = img->palette[v];
                        const uint8_t colour = remap_pixel(palette_get_index(c.r, c.g, c.b),
                                                           static_cast<int16_t>(x), static_cast<int16_t>(y));
                        const uint8_t mask = v == img->colour_key || img->alpha[v] == 0 ? 0x00 : 0xff;
                        const size_t at = p * hw->plane_size + y * hw->plane_pitch + k;
                        ASSERT_EQ(hw->pixels[at], colour) << width << " " << p << " " << y << " " << k;
                        ASSERT_EQ(hw->mask[at], mask) << width << " " << p << " " << y << " " << k;
                        if (x < width) {
                            all &= mask;
                            any |= mask;
                        }
                    }
                    const uint8_t cover = !any ? COVER_NONE : !all ? COVER_SOME : COVER_ALL;
                    ASSERT_EQ(hw->cover[p * height + y], cover) << width << " " << p << " " << y;
                }
            }
        }
    }
}

TEST_F(DosVga, BlitBeforeInitOrWithoutAnImageDrawsNothing)
{
    temp_dir dir;
    log_init(true);
    image_ptr img = test_image();
    vga_blit_image(img.get(), 0, 0, 0, 0, 0, 10, 6);
    EXPECT_EQ(img->hw, nullptr);
    vga_init();
    vga_blit_image(nullptr, 0, 0, 0, 0, 0, 10, 6);
    log_close();
    std::string log = read_host_file("quillamo.log");
    EXPECT_TRUE(contains(log, "vga_blit_image: driver not inited!\n")) << log;
    EXPECT_TRUE(contains(log, "vga_blit_image: image is NULL!\n")) << log;
}

// Images outlive the drivers: the Lua state is closed after they stop.
TEST_F(DosVga, ConvertedCopiesAreFreedAfterShutdown)
{
    vga_init();
    image_ptr img = test_image();
    vga_blit_image(img.get(), 0, 0, 0, 0, 0, 10, 6);
    ASSERT_NE(img->hw, nullptr);
    vga_shutdown();
    img.reset();  // frees the copy through the driver
    vga_free_hw_image(nullptr);
}

// A plane of this image holds more than 65,535 bytes.
TEST_F(DosVga, LargeImagesKeepTheirLastRows)
{
    vga_init();
    image_ptr img(image_create(nullptr, 0, 0, -1));
    img->width = 1024;
    img->height = 260;
    img->pitch = 1024;
    img->pixels = static_cast<uint8_t *>(calloc(1024 * 260, 1));
    for (int y = 0; y < 260; y++)
        for (int x = 0; x < 1024; x++)
            img->pixels[y * 1024 + x] = static_cast<uint8_t>(1 + (x + y) % 15);
    for (int i = 0; i < 16; i++)
        img->palette[i] = {ega_palette[i].r, ega_palette[i].g, ega_palette[i].b};
    memset(vga_back_buffer, BACKGROUND, 64000);
    vga_blit_image(img.get(), 0, 0, 0, 1000, 250, 1024, 260);
    ASSERT_NE(img->hw, nullptr);
    EXPECT_EQ(img->hw->plane_size, 66560u);
    for (int y = 0; y < 10; y++)
        for (int x = 0; x < 24; x++)
            ASSERT_EQ(back(x, y), 1 + (1000 + x + 250 + y) % 15) << x << "," << y;
    EXPECT_EQ(back(24, 0), BACKGROUND);
    EXPECT_EQ(back(0, 10), BACKGROUND);
}

TEST_F(DosVga, EmptyImageDrawsNothing)
{
    vga_init();
    image_ptr img(image_create(nullptr, 0, 0, -1));
    memset(vga_back_buffer, BACKGROUND, 64000);
    vga_blit_image(img.get(), 0, 0, 0, 0, 0, 10, 10);
    ASSERT_NE(img->hw, nullptr);
    EXPECT_TRUE(drawn_points().empty());
}

// ---- Blits against the formula ------------------------------------------------
//
// The blit works a run of bytes per plane and row through the widest windows
// that fit, mirrored runs turned round a word at a time, and rows that fill
// whole lines as one run. Every byte it writes must still be the one the
// formula gives: screen pixel (x + i, y + j) shows pixel (sx0 + i, sy0 + j) of
// the image as mirrored by the flags, where that pixel is opaque.

// How the rows of a test image are made: of random pixels; each row wholly
// opaque, wholly transparent or random (the blit copies or skips whole runs
// of such rows); or all opaque.
enum class rows_of { random, mixed, opaque };

// A w x h image of values 0 to 15 (their colours the EGA colours, so no
// palette entry is added), value 9 of alpha 0 and `key` the colour key (or
// none, -1).
image_ptr random_image(std::mt19937 &rng, int w, int h, int16_t key, rows_of rows = rows_of::random)
{
    image_ptr img(image_create(nullptr, 0, 0, key));
    img->width = static_cast<uint16_t>(w);
    img->height = static_cast<uint16_t>(h);
    img->pitch = static_cast<uint16_t>((w + 3) & ~3);
    img->pixels = static_cast<uint8_t *>(calloc(static_cast<size_t>(img->pitch) * h, 1));
    auto transparent = [key](uint8_t v) { return v == key || v == 9; };
    for (int y = 0; y < h; y++) {
        unsigned kind = rows == rows_of::opaque ? 0 : rows == rows_of::mixed ? rng() % 3 : 2;
        for (int x = 0; x < w; x++) {
            auto v = static_cast<uint8_t>(rng() % 16);
            if (kind == 0)  // opaque
                while (transparent(v))
                    v = static_cast<uint8_t>(rng() % 16);
            if (kind == 1)  // transparent
                v = 9;
            img->pixels[y * img->pitch + x] = v;
        }
    }
    for (int i = 0; i < 16; i++)
        img->palette[i] = {ega_palette[i].r, ega_palette[i].g, ega_palette[i].b};
    img->alpha[9] = 0;
    return img;
}

// The back buffer as the formula leaves it after the blit, from the image's
// converted copy (so the conversion is not what is tested here).
std::vector<uint8_t> formula_blit(std::vector<uint8_t> planar, const hw_image *hw, const blit_case &c)
{
    auto cut = [](int v, int limit) { return std::min(std::max(v, 0), limit); };
    int w = hw->width, h = hw->height;
    int sx0 = cut(c.sx0, w), sx1 = cut(c.sx1, w), sy0 = cut(c.sy0, h), sy1 = cut(c.sy1, h);
    for (int j = 0; j < sy1 - sy0; j++) {
        int sy = c.y + j;
        if (sy < 0 || sy >= 200)
            continue;
        for (int i = 0; i < sx1 - sx0; i++) {
            int sx = c.x + i;
            if (sx < 0 || sx >= 320)
                continue;
            int col = (c.flags & FLIP_H) ? w - 1 - (sx0 + i) : sx0 + i;
            int row = (c.flags & FLIP_V) ? h - 1 - (sy0 + j) : sy0 + j;
            size_t at = (col % 4) * hw->plane_size + static_cast<size_t>(row) * hw->plane_pitch + col / 4;
            if (hw->mask[at])
                planar[(sx % 4) * 16000 + sy * 80 + sx / 4] = hw->pixels[at];
        }
    }
    return planar;
}

// A back buffer of random bytes, none of them a value of the images.
const std::vector<uint8_t> &random_background()
{
    static const std::vector<uint8_t> bytes = [] {
        std::mt19937 rng(99);
        std::vector<uint8_t> b(64000);
        for (uint8_t &v : b)
            v = static_cast<uint8_t>(16 + rng() % 200);
        return b;
    }();
    return bytes;
}

// Blits one case onto the random back buffer; the bytes that differ from the
// formula's.
int blit_errors(image *img, const blit_case &c)
{
    const std::vector<uint8_t> &before = random_background();
    memcpy(vga_back_buffer, before.data(), 64000);
    vga_blit_image(img, c.x, c.y, c.flags, c.sx0, c.sy0, c.sx1, c.sy1);
    std::vector<uint8_t> expected = formula_blit(before, img->hw, c);
    if (memcmp(vga_back_buffer, expected.data(), 64000) == 0)
        return 0;
    int errors = 0;
    for (int i = 0; i < 64000; i++)
        errors += vga_back_buffer[i] != expected[i];
    return errors;
}

std::string describe(const image *img, const blit_case &c)
{
    std::ostringstream s;
    s << img->width << "x" << img->height << " at " << c.x << "," << c.y << " flags " << int(c.flags)
      << " [" << c.sx0 << "," << c.sx1 << ")x[" << c.sy0 << "," << c.sy1 << ")";
    return s.str();
}

// Every run length from 1 to 19 bytes a plane (widths 1 to 76), at every
// start within two 8-byte words of the back buffer, plain and mirrored, whole
// and with the first columns cut off.
TEST_F(DosVga, BlitRunsOfEveryLengthAndStart)
{
    vga_init();
    std::mt19937 rng(77);
    for (int w = 1; w <= 76; w++) {
        image_ptr img = random_image(rng, w, 3, 4, std::array{rows_of::random, rows_of::mixed,
                                                              rows_of::opaque}[w % 3]);
        for (int x = 0; x < 64; x += (x < 8 ? 1 : 7)) {
            for (uint8_t flags = 0; flags < 4; flags++) {
                for (int16_t sx0 : {0, 3}) {
                    blit_case c{static_cast<int16_t>(x), 5, flags, sx0, 0, static_cast<int16_t>(w), 3};
                    ASSERT_EQ(blit_errors(img.get(), c), 0) << describe(img.get(), c);
                }
            }
        }
    }
}

// Images as wide as the screen and wider: a row that fills a whole line of
// the copy and of the back buffer joins the next one; opaque rows are copied
// and transparent ones left out.
TEST_F(DosVga, BlitOfScreenWideImages)
{
    vga_init();
    std::mt19937 rng(5);
    for (int w : {320, 321, 324, 328, 336}) {
        for (rows_of rows : {rows_of::random, rows_of::mixed, rows_of::opaque}) {
            image_ptr img = random_image(rng, w, 201, 0, rows);
            for (int x : {0, 1, 3, 4, -1, -4, -13}) {
                for (uint8_t flags = 0; flags < 4; flags++) {
                    blit_case c{static_cast<int16_t>(x), static_cast<int16_t>(x % 3), flags, 0, 0,
                                static_cast<int16_t>(w), 201};
                    ASSERT_EQ(blit_errors(img.get(), c), 0) << describe(img.get(), c);
                }
            }
        }
    }
}

TEST_F(DosVga, BlitsMatchTheFormulaOnRandomCases)
{
    vga_init();
    std::mt19937 rng(2024);
    std::vector<image_ptr> images;
    for (int n = 0; n < 60; n++) {
        int w = n < 45 ? 1 + static_cast<int>(rng() % 80) : 100 + static_cast<int>(rng() % 240);
        int h = n < 45 ? 1 + static_cast<int>(rng() % 12) : 1 + static_cast<int>(rng() % 210);
        int16_t key = rng() % 4 == 0 ? -1 : static_cast<int16_t>(rng() % 16);
        images.push_back(random_image(rng, w, h, key, static_cast<rows_of>(n % 3)));
    }
    auto between = [&](int lo, int hi) { return lo + static_cast<int>(rng() % static_cast<unsigned>(hi - lo + 1)); };
    for (int n = 0; n < 20000; n++) {
        image *img = images[rng() % images.size()].get();
        int w = img->width, h = img->height;
        blit_case c{};
        c.x = static_cast<int16_t>(between(-w - 4, 324));
        c.y = static_cast<int16_t>(between(-h - 2, 202));
        c.flags = static_cast<uint8_t>(rng() % 4);
        if (rng() % 2) {
            c.sx1 = static_cast<int16_t>(w);
            c.sy1 = static_cast<int16_t>(h);
        } else {
            c.sx0 = static_cast<int16_t>(between(-3, w + 2));
            c.sx1 = static_cast<int16_t>(between(c.sx0 - 2, w + 4));
            c.sy0 = static_cast<int16_t>(between(-3, h + 2));
            c.sy1 = static_cast<int16_t>(between(c.sy0 - 2, h + 4));
        }
        ASSERT_EQ(blit_errors(img, c), 0) << "case " << n << ": " << describe(img, c);
    }
}

}  // namespace
