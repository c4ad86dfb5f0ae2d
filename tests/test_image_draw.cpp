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

// The right column starts at 32,767 - 1 = 32,766 boxes in: a loop in 16-bit
// arithmetic would wrap past it and never end.
TEST_F(ImageDraw, NineSliceLoopsDoNotWrapInSixteenBits)
{
    image_ptr img = numbered_image(3, 3);
    const uint16_t w = 32768;  // right = w - 1 = 32767
    image_draw_9slice(img.get(), -32000, 0, 0, w, 3, 1, 1, 2, 2);
    std::vector<blit_args> pieces = parsed_blits();
    // Per row: left piece, 32,766 tiles, right piece; three rows.
    ASSERT_EQ(pieces.size(), 3u * (1 + 32766 + 1));
    EXPECT_EQ(pieces[32766].x, -32000 + 32766);  // the last tile
    EXPECT_EQ(pieces[32767].x, -32000 + 32767);  // the right piece
    for (size_t i = 1; i < 32768; ++i)
        ASSERT_GT(pieces[i].x, pieces[i - 1].x) << "piece " << i;
}

// Pieces whose position the driver's 16-bit coordinates cannot hold are left
// out instead of wrapping round to the other side of the screen.
TEST_F(ImageDraw, NineSlicePiecesBeyondSixteenBitPositionsAreLeftOut)
{
    image_ptr img = numbered_image(3, 3);
    image_draw_9slice(img.get(), 32000, 32000, 0, 65535, 3, 1, 1, 2, 2);
    std::vector<blit_args> pieces = parsed_blits();
    // Per row: the left piece and the 767 tiles up to x = 32,767; the right
    // piece at 32,000 + 65,534 is left out.
    ASSERT_EQ(pieces.size(), 3u * (1 + 767));
    int widest = 0;
    for (const blit_args &b : pieces) {
        ASSERT_GE(b.x, 32000);
        ASSERT_GE(b.y, 32000);
        widest = std::max(widest, b.x);
    }
    EXPECT_EQ(widest, 32767);
    // Box sizes past 32,767 still hit-test by their own 32-bit geometry.
    EXPECT_TRUE(image_test_collision_9slice(img.get(), 32767, 32767, false, 0, 65535, 65535, 1, 1, 2, 2));
}

}  // namespace
