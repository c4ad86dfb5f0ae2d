// Drawing images and 9-slices through the video driver's blit, and the hit
// tests that must answer for exactly the pixels those draws show. The draws
// are checked call by call on the recording video table, and replayed on a
// model of the blit contract to compare every drawn pixel with the hit test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <ostream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "drivers.h"
#include "graphics/image.h"
#include "graphics/image_draw.h"
#include "recording_drivers.h"

namespace {

struct image_deleter {
    void operator()(image *img) const { image_destroy(img); }
};
using image_ptr = std::unique_ptr<image, image_deleter>;

// An image whose pixel at (x, y) has the value the function gives, every
// alpha 255, no colour key.
template <typename F>
image_ptr make_image(uint16_t width, uint16_t height, F value, int16_t origin_x = 0,
                     int16_t origin_y = 0)
{
    image_ptr img(image_create(nullptr, origin_x, origin_y, -1));
    img->width = width;
    img->height = height;
    img->pitch = static_cast<uint16_t>((width + 3) / 4 * 4);
    img->pixels = static_cast<uint8_t *>(calloc(static_cast<size_t>(img->pitch) * height + 1, 1));
    for (uint16_t y = 0; y < height; ++y)
        for (uint16_t x = 0; x < width; ++x)
            img->pixels[y * img->pitch + x] = static_cast<uint8_t>(value(x, y));
    return img;
}

// Each pixel its own value (row-major), so the value names the pixel; at
// most 256 pixels.
image_ptr numbered_image(uint16_t width, uint16_t height, int16_t origin_x = 0, int16_t origin_y = 0)
{
    return make_image(width, height, [width](int x, int y) { return y * width + x; }, origin_x, origin_y);
}

std::string blit(int x, int y, int flags, int sx0, int sy0, int sx1, int sy1)
{
    char text[96];
    snprintf(text, sizeof text, "video.blit_image(%d,%d,%d,%d,%d,%d,%d)", x, y, flags, sx0, sy0, sx1, sy1);
    return text;
}

std::vector<std::string> blits() { return rec_calls_matching({"video.blit_image"}); }

struct blit_args {
    int x, y, flags, sx0, sy0, sx1, sy1;
};

std::vector<blit_args> parsed_blits()
{
    std::vector<blit_args> out;
    for (const std::string &call : blits()) {
        blit_args b{};
        if (sscanf(call.c_str(), "video.blit_image(%d,%d,%d,%d,%d,%d,%d)", &b.x, &b.y, &b.flags, &b.sx0,
                   &b.sy0, &b.sx1, &b.sy1) == 7)
            out.push_back(b);
    }
    return out;
}

// What the recorded blits put on the screen, by the blit contract: screen
// pixel (x + i, y + j) shows pixel (sx0 + i, sy0 + j) of the image mirrored
// by the flags; later blits cover earlier ones. The value is the stored
// pixel's (column, row).
using screen_map = std::map<std::pair<int, int>, std::pair<int, int>>;

screen_map replay(const image *img)
{
    screen_map screen;
    for (const blit_args &b : parsed_blits()) {
        for (int sy = b.sy0; sy < b.sy1; ++sy) {
            for (int sx = b.sx0; sx < b.sx1; ++sx) {
                EXPECT_TRUE(sx >= 0 && sx < img->width && sy >= 0 && sy < img->height)
                    << "source pixel " << sx << "," << sy << " outside the image";
                int column = (b.flags & FLIP_H) ? img->width - 1 - sx : sx;
                int row = (b.flags & FLIP_V) ? img->height - 1 - sy : sy;
                screen[{b.x + sx - b.sx0, b.y + sy - b.sy0}] = {column, row};
            }
        }
    }
    return screen;
}

// The stored pixel a masked hit test reads at a point, found by making one
// value solid at a time in a numbered image; (-1, -1) when none answers.
template <typename Test>
std::pair<int, int> pixel_read(image *img, Test test)
{
    std::pair<int, int> found{-1, -1};
    int hits = 0;
    for (int v = 0; v < img->width * img->height; ++v) {
        img->alpha.fill(0);
        img->alpha[static_cast<size_t>(v)] = 255;
        if (test()) {
            found = {v % img->width, v / img->width};
            ++hits;
        }
    }
    img->alpha.fill(255);
    EXPECT_LE(hits, 1);
    return found;
}

class ImageDraw : public testing::Test {
protected:
    void SetUp() override
    {
        drivers_bind();
        rec_reset();
    }
};

// --- plain images -----------------------------------------------------------

struct draw_case {
    uint8_t flags;
    int left, top;
};

TEST_F(ImageDraw, AnchorLandsOnThePositionWhateverTheFlags)
{
    // 10 x 4 with origin (2, 3) drawn at (100, 50).
    image_ptr img = numbered_image(10, 4, 2, 3);
    const draw_case cases[] = {
        {0, 98, 47}, {FLIP_H, 93, 47}, {FLIP_V, 98, 50}, {FLIP_H | FLIP_V, 93, 50},
        {4, 98, 47},  // other bits pass through to the driver
        {static_cast<uint8_t>(FLIP_H | 0x80), 93, 47},
    };
    for (const draw_case &c : cases) {
        SCOPED_TRACE("flags " + std::to_string(c.flags));
        rec_clear_calls();
        image_draw(img.get(), 100, 50, c.flags);
        EXPECT_EQ(blits(), std::vector<std::string>{blit(c.left, c.top, c.flags, 0, 0, 10, 4)});
        screen_map screen = replay(img.get());
        EXPECT_EQ(screen.size(), 40u);
        EXPECT_EQ((screen[{100, 50}]), std::make_pair(2, 3)) << "the anchor pixel";
    }
}

TEST_F(ImageDraw, PositionsWrapAsSixteenBitValues)
{
    image_ptr img = numbered_image(10, 4, 2, 3);
    image_draw(img.get(), -32768, 32767, 0);
    EXPECT_EQ(blits(), std::vector<std::string>{blit(32766, 32764, 0, 0, 0, 10, 4)});
}

TEST_F(ImageDraw, FlippedHitTestCoversTheMirroredColumns)
{
    image_ptr img = numbered_image(10, 4, 2, 3);
    struct hit_case {
        int x, y;
        uint8_t flags;
        std::pair<int, int> pixel;  // (-1, -1): outside
    };
    const hit_case cases[] = {
        {2, 0, FLIP_H, {0, 3}},   {-7, 0, FLIP_H, {9, 3}},  {-8, 0, FLIP_H, {-1, -1}},
        {3, 0, FLIP_H, {-1, -1}}, {0, 0, FLIP_H, {2, 3}},   {-2, 0, 0, {0, 3}},
        {7, 0, 0, {9, 3}},        {8, 0, 0, {-1, -1}},      {-3, 0, 0, {-1, -1}},
        {0, -3, 0, {2, 0}},       {0, 1, 0, {-1, -1}},      {0, 0, FLIP_V, {2, 3}},
        {0, -3, FLIP_V, {-1, -1}}, {0, 3, FLIP_V, {2, 0}},  {1, 2, FLIP_H | FLIP_V, {1, 1}},
    };
    for (const hit_case &c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y) + " flags " + std::to_string(c.flags));
        auto read = pixel_read(img.get(), [&] {
            return image_test_collision(img.get(), static_cast<int16_t>(c.x), static_cast<int16_t>(c.y),
                                        true, c.flags);
        });
        EXPECT_EQ(read, c.pixel);
        bool inside = c.pixel.first >= 0;
        EXPECT_EQ(image_test_collision(img.get(), static_cast<int16_t>(c.x), static_cast<int16_t>(c.y),
                                       false, c.flags),
                  inside);
    }
}

// Every flag combination: the hit test at each point relative to the anchor
// reads the pixel the matching draw shows there, and nothing elsewhere.
TEST_F(ImageDraw, HitTestMatchesTheDrawPixelForPixel)
{
    image_ptr img = numbered_image(7, 5, 5, 1);
    for (uint8_t flags = 0; flags < 4; ++flags) {
        SCOPED_TRACE("flags " + std::to_string(flags));
        rec_clear_calls();
        image_draw(img.get(), 20, 30, flags);
        screen_map screen = replay(img.get());
        for (int sy = 20; sy < 40; ++sy) {
            for (int sx = 10; sx < 30; ++sx) {
                auto read = pixel_read(img.get(), [&] {
                    return image_test_collision(img.get(), static_cast<int16_t>(sx - 20),
                                                static_cast<int16_t>(sy - 30), true, flags);
                });
                auto shown = screen.find({sx, sy});
                if (shown == screen.end())
                    ASSERT_EQ(read, std::make_pair(-1, -1)) << sx << "," << sy;
                else
                    ASSERT_EQ(read, shown->second) << sx << "," << sy;
            }
        }
    }
}

TEST_F(ImageDraw, MaskSkipsTheColourKeyAndAlphaZeroOnly)
{
    // Columns have the values 0, 1, 2, 3.
    image_ptr img = make_image(4, 1, [](int x, int) { return x; });
    img->alpha[1] = 0;
    img->alpha[2] = 1;  // partial alpha is solid
    img->colour_key = 3;
    const bool want[] = {true, false, true, false};
    for (int x = 0; x < 4; ++x) {
        EXPECT_EQ(image_test_collision(img.get(), static_cast<int16_t>(x), 0, true, 0), want[x]) << x;
        EXPECT_TRUE(image_test_collision(img.get(), static_cast<int16_t>(x), 0, false, 0)) << x;
    }
    // A key outside 0 to 255 never matches, not even value 255 for -1.
    image_ptr white = make_image(1, 1, [](int, int) { return 255; });
    for (int16_t key : {int16_t(-1), int16_t(511), int16_t(-257)}) {
        white->colour_key = key;
        EXPECT_TRUE(image_test_collision(white.get(), 0, 0, true, 0)) << key;
    }
    white->colour_key = 255;
    EXPECT_FALSE(image_test_collision(white.get(), 0, 0, true, 0));
}

TEST_F(ImageDraw, NoImageOrNoPixelsDrawsNothingAndHitsNothing)
{
    image_draw(nullptr, 0, 0, 0);
    image_draw_9slice(nullptr, 0, 0, 0, 10, 10, 1, 1, 2, 2);
    EXPECT_FALSE(image_test_collision(nullptr, 0, 0, false, 0));
    EXPECT_FALSE(image_test_collision_9slice(nullptr, 1, 1, false, 0, 10, 10, 1, 1, 2, 2));

    // A record that did not load: size 0, no pixels.
    image_ptr failed(image_create(nullptr, 0, 0, -1));
    image_draw(failed.get(), 5, 5, 0);
    image_draw_9slice(failed.get(), 5, 5, 0, 10, 10, 1, 1, 2, 2);
    for (bool mask : {false, true}) {
        EXPECT_FALSE(image_test_collision(failed.get(), 0, 0, mask, 0));
        EXPECT_FALSE(image_test_collision(failed.get(), -1, -1, mask, FLIP_H | FLIP_V));
        EXPECT_FALSE(image_test_collision_9slice(failed.get(), 1, 1, mask, 0, 10, 10, 1, 1, 2, 2));
        EXPECT_FALSE(image_test_collision_9slice(failed.get(), 0, 0, mask, 0, 10, 10, 0, 0, 0, 0));
    }
    EXPECT_TRUE(rec_calls().empty());
}

// --- 9-slices ---------------------------------------------------------------

TEST_F(ImageDraw, NineSliceTilesEdgesAndCentreAndCutsTheLastTile)
{
    // 30 x 30, band [10, 20) both ways, box 45 x 30 at (5, 7): right = 35,
    // bottom = 20, tiles at box columns 10, 20, 30, the last 5 wide.
    image_ptr img = make_image(30, 30, [](int, int) { return 1; }, 13, 17);  // the origin plays no part
    image_draw_9slice(img.get(), 5, 7, 0, 45, 30, 10, 10, 20, 20);
    EXPECT_EQ(blits(), (std::vector<std::string>{
                           blit(5, 7, 0, 0, 0, 10, 10),     // top-left
                           blit(15, 7, 0, 10, 0, 20, 10),   // top edge
                           blit(25, 7, 0, 10, 0, 20, 10),
                           blit(35, 7, 0, 10, 0, 15, 10),   // cut short
                           blit(40, 7, 0, 20, 0, 30, 10),   // top-right
                           blit(5, 17, 0, 0, 10, 10, 20),   // the one middle row
                           blit(15, 17, 0, 10, 10, 20, 20),
                           blit(25, 17, 0, 10, 10, 20, 20),
                           blit(35, 17, 0, 10, 10, 15, 20),
                           blit(40, 17, 0, 20, 10, 30, 20),
                           blit(5, 27, 0, 0, 20, 10, 30),   // bottom-left
                           blit(15, 27, 0, 10, 20, 20, 30), // bottom edge
                           blit(25, 27, 0, 10, 20, 20, 30),
                           blit(35, 27, 0, 10, 20, 15, 30),
                           blit(40, 27, 0, 20, 20, 30, 30), // bottom-right
                       }));
}

TEST_F(ImageDraw, NineSliceRowsAreCutLikeColumnsAndKeepTheFlags)
{
    // 3 x 3 with band [1, 2): a 3 x 5 box has middle rows at 1, 2, 3.
    image_ptr img = numbered_image(3, 3);
    image_draw_9slice(img.get(), 0, 0, FLIP_V, 3, 5, 1, 1, 2, 2);
    std::vector<std::string> want = {
        blit(0, 0, 2, 0, 0, 1, 1), blit(1, 0, 2, 1, 0, 2, 1), blit(2, 0, 2, 2, 0, 3, 1),
    };
    for (int r = 1; r <= 3; ++r)
        for (auto piece : {blit(0, r, 2, 0, 1, 1, 2), blit(1, r, 2, 1, 1, 2, 2), blit(2, r, 2, 2, 1, 3, 2)})
            want.push_back(piece);
    for (auto piece : {blit(0, 4, 2, 0, 2, 1, 3), blit(1, 4, 2, 1, 2, 2, 3), blit(2, 4, 2, 2, 2, 3, 3)})
        want.push_back(piece);
    EXPECT_EQ(blits(), want);
}

TEST_F(ImageDraw, NineSliceHitTestMapsBoxColumnsToSourceColumns)
{
    // Pixel value = column, so the mapped column is the value that answers.
    image_ptr img = make_image(30, 30, [](int x, int) { return x; });
    struct map_case {
        int box_x;
        int source;
        uint8_t flags;
    };
    for (map_case c : {map_case{37, 22, 0}, map_case{27, 17, 0}, map_case{5, 5, 0}, map_case{10, 10, 0},
                       map_case{34, 14, 0}, map_case{35, 20, 0}, map_case{44, 29, 0},
                       map_case{37, 7, FLIP_H}, map_case{5, 24, FLIP_H}}) {
        int answered = -1;
        for (int v = 0; v < 30; ++v) {
            img->alpha.fill(0);
            img->alpha[static_cast<size_t>(v)] = 255;
            if (image_test_collision_9slice(img.get(), static_cast<int16_t>(c.box_x), 12, true, c.flags, 45,
                                            30, 10, 10, 20, 20))
                answered = v;
        }
        EXPECT_EQ(answered, c.source) << "box column " << c.box_x << " flags " << int(c.flags);
    }
}

TEST_F(ImageDraw, NineSliceRectangleTestIsTheBox)
{
    image_ptr img = make_image(30, 30, [](int, int) { return 0; });
    img->alpha[0] = 0;  // every pixel transparent
    struct point {
        int x, y;
        bool inside;
    };
    for (point p : {point{0, 0, true}, point{44, 29, true}, point{45, 0, false}, point{0, 30, false},
                    point{-1, 5, false}, point{5, -1, false}, point{22, 15, true}}) {
        EXPECT_EQ(image_test_collision_9slice(img.get(), static_cast<int16_t>(p.x), static_cast<int16_t>(p.y),
                                              false, 0, 45, 30, 10, 10, 20, 20),
                  p.inside)
            << p.x << "," << p.y;
        EXPECT_FALSE(image_test_collision_9slice(img.get(), static_cast<int16_t>(p.x),
                                                 static_cast<int16_t>(p.y), true, 0, 45, 30, 10, 10, 20, 20));
    }
}

struct slice_case {
    const char *name;
    uint16_t width, height;  // of the numbered image
    int16_t origin_x, origin_y;
    uint8_t flags;
    uint16_t w, h;
    int16_t x1, y1, x2, y2;
};

void PrintTo(const slice_case &c, std::ostream *os) { *os << c.name; }

class NineSliceModel : public ImageDraw, public testing::WithParamInterface<slice_case> {};

// Inside the box, the hit test reads at every point the pixel that the last
// piece drawn there shows, and finds nothing where no piece is drawn; outside
// the box it finds nothing (a box smaller than a corner lets that corner
// reach past the box's edge). No piece reaches outside the image.
TEST_P(NineSliceModel, HitTestReadsWhatTheDrawShows)
{
    const slice_case &c = GetParam();
    image_ptr img = numbered_image(c.width, c.height, c.origin_x, c.origin_y);
    const int bx = 40, by = 60;
    image_draw_9slice(img.get(), bx, by, c.flags, c.w, c.h, c.x1, c.y1, c.x2, c.y2);
    screen_map screen = replay(img.get());
    for (int y = -2; y < c.h + 2; ++y) {
        for (int x = -2; x < c.w + 2; ++x) {
            auto read = pixel_read(img.get(), [&] {
                return image_test_collision_9slice(img.get(), static_cast<int16_t>(x), static_cast<int16_t>(y),
                                                   true, c.flags, c.w, c.h, c.x1, c.y1, c.x2, c.y2);
            });
            bool rect = image_test_collision_9slice(img.get(), static_cast<int16_t>(x), static_cast<int16_t>(y),
                                                    false, c.flags, c.w, c.h, c.x1, c.y1, c.x2, c.y2);
            bool in_box = x >= 0 && y >= 0 && x < c.w && y < c.h;
            auto shown = screen.find({bx + x, by + y});
            if (!in_box || shown == screen.end()) {
                ASSERT_EQ(read, std::make_pair(-1, -1)) << x << "," << y;
                ASSERT_FALSE(rect) << x << "," << y;
            } else {
                ASSERT_EQ(read, shown->second) << x << "," << y;
                ASSERT_TRUE(rect) << x << "," << y;
            }
        }
    }
}

const slice_case SLICE_CASES[] = {
    {"plain", 6, 5, 0, 0, 0, 17, 13, 2, 1, 4, 3},
    {"flip_h", 6, 5, 0, 0, FLIP_H, 17, 13, 2, 1, 4, 3},
    {"flip_v", 6, 5, 0, 0, FLIP_V, 17, 13, 2, 1, 4, 3},
    {"flip_both", 6, 5, 0, 0, FLIP_H | FLIP_V, 17, 13, 2, 1, 4, 3},
    {"origin_ignored", 6, 5, 3, -2, FLIP_H, 17, 13, 2, 1, 4, 3},
    {"exact_size", 6, 5, 0, 0, 0, 6, 5, 2, 1, 4, 3},
    {"narrower_than_corners", 6, 5, 0, 0, 0, 3, 13, 2, 1, 4, 3},
    {"smaller_both_ways", 6, 5, 0, 0, FLIP_H, 3, 2, 2, 1, 4, 3},
    {"empty_box", 6, 5, 0, 0, 0, 0, 0, 2, 1, 4, 3},
    {"band_past_the_far_edges", 6, 5, 0, 0, 0, 17, 13, 2, 1, 60, 9},
    {"band_before_the_near_edges", 6, 5, 0, 0, 0, 17, 13, -4, -7, 3, 2},
    {"band_wholly_outside", 6, 5, 0, 0, 0, 17, 13, 20, 30, 40, 50},
    {"empty_band", 6, 5, 0, 0, 0, 17, 13, 3, 2, 3, 2},
    {"reversed_band", 6, 5, 0, 0, FLIP_V, 17, 13, 4, 3, 2, 1},
    {"empty_columns_only", 6, 5, 0, 0, 0, 17, 13, 3, 1, 3, 3},
    {"whole_image_band", 6, 5, 0, 0, 0, 17, 13, 0, 0, 6, 5},
};

INSTANTIATE_TEST_SUITE_P(Shapes, NineSliceModel, testing::ValuesIn(SLICE_CASES),
                         [](const testing::TestParamInfo<slice_case> &info) { return info.param.name; });

TEST_F(ImageDraw, NineSliceWithEmptyBandDrawsOnlyCornersAndEdges)
{
    image_ptr img = numbered_image(6, 5);
    image_draw_9slice(img.get(), 0, 0, 0, 17, 13, 3, 2, 3, 2);
    // No tiles: for each of the three rows (the middle has none), the left
    // and right pieces only.
    EXPECT_EQ(blits(), (std::vector<std::string>{blit(0, 0, 0, 0, 0, 3, 2), blit(14, 0, 0, 3, 0, 6, 2),
                                                 blit(0, 10, 0, 0, 2, 3, 5), blit(14, 10, 0, 3, 2, 6, 5)}));
    EXPECT_FALSE(image_test_collision_9slice(img.get(), 8, 1, false, 0, 17, 13, 3, 2, 3, 2));
    EXPECT_TRUE(image_test_collision_9slice(img.get(), 1, 1, false, 0, 17, 13, 3, 2, 3, 2));
}

TEST_F(ImageDraw, NineSliceClampsBandsToTheImage)
{
    image_ptr img = numbered_image(6, 5);
    image_draw_9slice(img.get(), 0, 0, 0, 10, 5, -3, 0, 99, 5);
    // Band [0, 6) x [0, 5): the centre tiles fill the box, the corners are empty.
    for (const blit_args &b : parsed_blits()) {
        EXPECT_GE(b.sx0, 0);
        EXPECT_LE(b.sx1, 6);
        EXPECT_GE(b.sy0, 0);
        EXPECT_LE(b.sy1, 5);
    }
    screen_map screen = replay(img.get());
    EXPECT_EQ(screen.size(), 50u);
    EXPECT_EQ((screen[{9, 4}]), std::make_pair(3, 4));
}

// The right column starts at 32,767 - 1 = 32,766 columns in: a loop in
// 16-bit arithmetic would wrap past it and never end. Drawn from x = -32,500,
// the pieces reaching the screen are the tiles at screen columns 0 to 266
// and the right piece at 267; the 32,499 tiles before them are not drawn.
TEST_F(ImageDraw, NineSliceLoopsDoNotWrapInSixteenBits)
{
    image_ptr img = numbered_image(3, 3);
    const uint16_t w = 32768;  // right = w - 1 = 32767
    image_draw_9slice(img.get(), -32500, 0, 0, w, 3, 1, 1, 2, 2);
    std::vector<blit_args> pieces = parsed_blits();
    // Per row: 267 tiles and the right piece; three rows.
    ASSERT_EQ(pieces.size(), 3u * (267 + 1));
    EXPECT_EQ(pieces[0].x, 0);                     // the first tile on the screen
    EXPECT_EQ(pieces[0].sx0, 1);
    EXPECT_EQ(pieces[266].x, 266);                 // the last tile
    EXPECT_EQ(pieces[267].x, -32500 + 32767);      // the right piece
    EXPECT_EQ(pieces[267].sx0, 2);
    for (size_t i = 1; i < 268; ++i)
        ASSERT_GT(pieces[i].x, pieces[i - 1].x) << "piece " << i;
}

// Pieces whose position the driver's 16-bit coordinates cannot hold are left
// out instead of wrapping round onto the screen: the right piece of a box of
// 65,535 columns drawn at x = 300 lies at 65,834, which as a 16-bit value
// would be 298.
TEST_F(ImageDraw, NineSlicePiecesBeyondSixteenBitPositionsAreLeftOut)
{
    image_ptr img = numbered_image(3, 3);
    image_draw_9slice(img.get(), 300, 0, 0, 65535, 3, 1, 1, 2, 2);
    std::vector<blit_args> pieces = parsed_blits();
    // Per row: the left piece at 300 and the 19 tiles up to the screen's
    // last column, 319.
    ASSERT_EQ(pieces.size(), 3u * (1 + 19));
    int widest = 0;
    for (const blit_args &b : pieces) {
        ASSERT_GE(b.x, 300);
        widest = std::max(widest, b.x);
    }
    EXPECT_EQ(widest, 319);
    // Box sizes past 32,767 still hit-test by their own 32-bit geometry.
    EXPECT_TRUE(image_test_collision_9slice(img.get(), 32767, 32767, false, 0, 65535, 65535, 1, 1, 2, 2));
}

// --- 9-slices and the screen ------------------------------------------------

constexpr int SCREEN_W = 320, SCREEN_H = 200;  // what the recording video table answers

// Every blit of a 9-slice in drawing order, none left out, worked out in 64
// bits from the drawing rules (bands clamped to the image, an empty band
// without tiles).
std::vector<blit_args> every_piece(int width, int height, int64_t x, int64_t y, int flags, int64_t w,
                                   int64_t h, int x1, int y1, int x2, int y2)
{
    const int64_t bx1 = std::clamp(x1, 0, width), bx2 = std::clamp(x2, 0, width);
    const int64_t by1 = std::clamp(y1, 0, height), by2 = std::clamp(y2, 0, height);
    const int64_t bw = std::max<int64_t>(0, bx2 - bx1), bh = std::max<int64_t>(0, by2 - by1);
    const int64_t right = w - (width - bx2), bottom = h - (height - by2);
    std::vector<blit_args> out;
    auto piece = [&](int64_t px, int64_t py, int64_t sx0, int64_t sy0, int64_t sx1, int64_t sy1) {
        out.push_back({static_cast<int>(px), static_cast<int>(py), flags, static_cast<int>(sx0),
                       static_cast<int>(sy0), static_cast<int>(sx1), static_cast<int>(sy1)});
    };
    auto row = [&](int64_t py, int64_t sy0, int64_t sy1) {
        piece(x, py, 0, sy0, bx1, sy1);
        for (int64_t k = bx1; bw > 0 && k < right; k += bw)
            piece(x + k, py, bx1, sy0, bx1 + std::min(right - k, bw), sy1);
        piece(x + right, py, bx2, sy0, width, sy1);
    };
    row(y, 0, by1);
    for (int64_t r = by1; bh > 0 && r < bottom; r += bh)
        row(y + r, by1, by1 + std::min(bottom - r, bh));
    row(y + bottom, by2, height);
    return out;
}

// Whether a blit shows at least one pixel of the screen.
bool shows_on_screen(const blit_args &b)
{
    const int pw = b.sx1 - b.sx0, ph = b.sy1 - b.sy0;
    return pw > 0 && ph > 0 && b.x < SCREEN_W && b.y < SCREEN_H && b.x + pw > 0 && b.y + ph > 0;
}

std::string text_of(const blit_args &b)
{
    return blit(b.x, b.y, b.flags, b.sx0, b.sy0, b.sx1, b.sy1);
}

struct screen_case {
    const char *name;
    uint16_t width, height;  // of the image
    int16_t x, y;
    uint8_t flags;
    uint16_t w, h;
    int16_t x1, y1, x2, y2;
};

void PrintTo(const screen_case &c, std::ostream *os) { *os << c.name; }

class NineSliceOnScreen : public ImageDraw, public testing::WithParamInterface<screen_case> {};

// The blits are exactly those of the whole box that show on the screen, in
// the same order: pieces wholly outside it (or without a pixel) are all that
// is left out.
TEST_P(NineSliceOnScreen, DrawsExactlyThePiecesThatShow)
{
    const screen_case &c = GetParam();
    image_ptr img = numbered_image(c.width, c.height);
    image_draw_9slice(img.get(), c.x, c.y, c.flags, c.w, c.h, c.x1, c.y1, c.x2, c.y2);
    std::vector<std::string> want;
    for (const blit_args &b : every_piece(c.width, c.height, c.x, c.y, c.flags, c.w, c.h, c.x1, c.y1, c.x2, c.y2))
        if (shows_on_screen(b))
            want.push_back(text_of(b));
    EXPECT_EQ(blits(), want);
    EXPECT_EQ(rec_calls_matching({"video.get_screen_dims"}).size(), 1u);
}

const screen_case SCREEN_CASES[] = {
    {"inside", 6, 5, 40, 60, 0, 17, 13, 2, 1, 4, 3},
    {"past_left_and_top", 6, 5, -30, -20, 0, 100, 80, 2, 1, 4, 3},
    {"past_right_and_bottom", 6, 5, 300, 190, FLIP_H, 60, 40, 2, 1, 4, 3},
    {"covering_the_screen", 6, 5, -7, -9, FLIP_H | FLIP_V, 340, 220, 2, 1, 4, 3},
    {"wholly_left", 6, 5, -200, 10, 0, 150, 10, 2, 1, 4, 3},
    {"wholly_below", 6, 5, 10, 200, 0, 50, 10, 2, 1, 4, 3},
    {"wholly_right", 6, 5, 320, 10, 0, 50, 10, 2, 1, 4, 3},
    {"tiles_end_on_the_left_edge", 6, 5, -62, 0, 0, 66, 5, 2, 1, 4, 3},  // a tile ends at x = 0
    {"cut_tile_before_the_screen", 3, 3, -11, -11, 0, 10, 10, 1, 1, 2, 2},
    {"one_column_band_far_left", 3, 3, -1000, -3, 0, 1400, 7, 1, 1, 2, 2},
    {"empty_band", 6, 5, -4, -4, 0, 400, 300, 3, 2, 3, 2},
    {"smaller_than_its_corners", 6, 5, -2, -2, 0, 3, 2, 2, 1, 4, 3},
    {"band_clamped", 6, 5, -9, 195, 0, 40, 20, -3, 0, 99, 5},
};

INSTANTIATE_TEST_SUITE_P(Boxes, NineSliceOnScreen, testing::ValuesIn(SCREEN_CASES),
                         [](const testing::TestParamInfo<screen_case> &info) { return info.param.name; });

// _QLDraw9Slice(img, 0, 0, 0, -5, -5, 10, 10, 11, 11): the box sizes wrap to
// 65,531 and the band is one pixel, so the whole box would be some 4 x 10^9
// blits. Wherever such a box is placed, it costs no more than the same
// 9-slice at the same place sized just to cover the screen (with the image's
// size to spare), and every blit shows on the screen.
TEST_F(ImageDraw, HugeBoxCostsNoMoreThanOneCoveringTheScreen)
{
    image_ptr img = make_image(20, 20, [](int x, int) { return x; });
    struct huge_case {
        int16_t at;      // the box's top-left is (at, at)
        uint16_t size;   // both ways
        int16_t band;    // [10, 10 + band) both ways
        size_t blits;    // how many
        int first_x;     // of the first blit
    };
    const huge_case cases[] = {
        // Rows 0 (the corner row) and 10 to 199 (the tiles); in each the left
        // piece and the tiles at columns 10 to 319.
        {0, static_cast<uint16_t>(-5), 1, (1 + 190) * (1 + 310), 0},
        // Only tiles, 4 x 4, every corner and edge off the screen; the first
        // tile on each axis starts at -2 and reaches 2 pixels onto it: 81
        // tiles (-2, 2, ... 318) by 51 (-2, 2, ... 198).
        {-32768, 65535, 4, 81 * 51, -2},
        {-20000, static_cast<uint16_t>(-5), 4, 81 * 51, -2},
        // The left column and top row reach one pixel onto the screen, the
        // tiles follow at 9, 13, ... 317 and 9, 13, ... 197.
        {-1, 65535, 4, (1 + 48) * (1 + 78), -1},
    };
    for (const huge_case &c : cases) {
        SCOPED_TRACE(std::to_string(c.at) + " size " + std::to_string(c.size));
        const int16_t band_end = static_cast<int16_t>(10 + c.band);
        rec_clear_calls();
        image_draw_9slice(img.get(), c.at, c.at, 0, c.size, c.size, 10, 10, band_end, band_end);
        std::vector<blit_args> huge = parsed_blits();
        ASSERT_EQ(huge.size(), c.blits);
        EXPECT_EQ(huge.front().x, c.first_x);
        EXPECT_EQ(huge.front().y, c.first_x);
        for (const blit_args &b : huge)
            ASSERT_TRUE(shows_on_screen(b)) << text_of(b);

        rec_clear_calls();
        image_draw_9slice(img.get(), c.at, c.at, 0, static_cast<uint16_t>(SCREEN_W - c.at + 20),
                          static_cast<uint16_t>(SCREEN_H - c.at + 20), 10, 10, band_end, band_end);
        EXPECT_LE(huge.size(), blits().size());
    }
}

// The hit test of such a box maps its point's column and row directly.
TEST_F(ImageDraw, HugeBoxHitTestMapsThePoint)
{
    image_ptr img = make_image(20, 20, [](int x, int) { return x; });  // value = column
    struct point_case {
        int16_t x;
        int source;
    };
    for (point_case c : {point_case{32767, 10}, point_case{5, 5}, point_case{10, 10}, point_case{-1, -1}}) {
        int answered = -1;
        for (int v = 0; v < 20; ++v) {
            img->alpha.fill(0);
            img->alpha[static_cast<size_t>(v)] = 255;
            if (image_test_collision_9slice(img.get(), c.x, 32767, true, 0, static_cast<uint16_t>(-5),
                                            static_cast<uint16_t>(-5), 10, 10, 11, 11))
                answered = v;
        }
        EXPECT_EQ(answered, c.source) << "box column " << c.x;
    }
}

}  // namespace
