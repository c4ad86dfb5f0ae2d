// The script library's images, palette names, scene objects, sprites and
// animations in the real host: image tables over engine handles, 9-slices,
// named origins, drawing and hit tests, the remapper and dither names, the
// variant choice of QLSpriteSetAnimation, animation timing, fonts and text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bmfont_writer.h"
#include "lua_cases.h"
#include "png_writer.h"

namespace {

// The result is row-major and sized for a 10 x 10 image, so its length and the factor 10 in the
// index have to agree with the size given to lua_png for holed.png. CollisionTests depends on both
// values: pixel (3, 3) must be solid and pixel (2, 2) must be the hole.
std::vector<uint16_t> holed_pixels()
{
    std::vector<uint16_t> p(100, 1);
    // Row 2, column 2, that is entry 22. It lies inside the 3-pixel corner of the 9-slices cut
    // from this image in CollisionTests, so the same hole serves the plain and the sliced hit
    // tests.
    p[2 * 10 + 2] = 0;
    return p;
}

// An 8 x 4 greyscale font page: two 4 x 4 glyphs with an outline (127) round
// a body (255).
std::string font_page()
{
    png_fixture png;
    png.width = 8;
    png.height = 4;
    // Colour type 0 is greyscale and takes one sample per pixel, so the loop below has to push
    // exactly 8 * 4 = 32 samples.
    png.colour_type = 0;
    png.bit_depth = 8;
    // Rows go on the outside because PNG samples are stored row by row. Taking x modulo 4 draws
    // the same cell twice: x = 4 gives 0 and is outline, x = 5 with y = 1 gives 1 and is body.
    // Each glyph keeps a 2 x 2 body at columns 1 to 2 and rows 1 to 2 of its cell.
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 8; x++)
            png.samples.push_back((x % 4 == 0 || x % 4 == 3 || y == 0 || y == 3) ? 127 : 255);
    return png_encode(png);
}

std::string font_file()
{
    // The metrics here are what FontsAndText measures. A line height of 6 gives the text images
    // their height, and an advance of 5 for each 4-wide glyph makes 'AB' 10 wide, with B starting
    // 5 columns after A. Changing either number changes the expected dimensions and the probed
    // columns there.
    bmfont_fixture font;
    font.line_height = 6;
    font.base = 4;
    // The font finds its page by this name, so it must equal the name under which font_page() is
    // listed in FILES.
    font.pages = {"page.png"};
    // Both glyphs are 4 x 4 cells of the page, A at column 0 and B at column 4, matching the
    // period of 4 in font_page().
    font.chars = {{'A', 0, 0, 4, 4, 0, 0, 5, 0, 15}, {'B', 4, 0, 4, 4, 0, 0, 5, 0, 15}};
    return bmfont_encode(font);
}

// Names and contents of the files that image_case hands to its cases. The gaps matter as much as
// the entries: seq2.png is absent so that a sequence from 1 to 3 has a hole, and missing.png and
// missing.fnt must stay absent for the failure cases. The sizes are repeated in the expected
// values, for example 15 x 9 in NamedOrigins and 8 x 3 in the drawing test.
const std::vector<std::pair<std::string, std::string>> FILES = {
    {"w4.png", lua_png(4, 4)},
    {"w15x9.png", lua_png(15, 9)},
    {"holed.png", lua_png(10, 10, holed_pixels())},
    {"seq1.png", lua_png(1, 1)},
    {"seq3.png", lua_png(3, 3)},
    {"wide.png", lua_png(8, 3)},
    {"font.fnt", font_file()},
    {"page.png", font_page()},
};

// Script text placed in front of the setup of each case. Without() returns a shallow copy that
// lacks one key, which lets a step compare a table with a literal although one field holds a
// userdata or an image; that field is then checked apart, by type or by identity. The copy leaves
// the original table unchanged.
const std::string GAME =
    "w4 = QLImage('w4.png')\n"
    "holed = QLImage('holed.png')\n"
    "function Without(t, key) local c = {} for k, v in pairs(t) do if k ~= key then c[k] = v end end return "
    "c end\n";

// Setup text is appended to GAME, so it can already use w4, holed and Without(). Scripts that
// define further globals, such as SPRITES and TIMING, are passed in through this parameter.
lua_case image_case(const std::string &name, const std::vector<lua_step> &steps,
                    const std::string &setup = "")
{
    return {name, GAME + setup, steps, FILES};
}

// After the path, the arguments are origin x, origin y, colour key and collision mask. An origin
// that is nil, false or left out becomes 0, and a file that cannot be loaded gives nil instead of
// an error. For the mask, nil and false differ: nil takes the default true, while false is kept,
// so a plain "mask or true" would break the case that expects false.
TEST(BootImages, ImageTablesOverEngineHandles)
{
    // The three colour key cases probe the same pixel (1, 1) of w4.png, whose index is 1. Key 1
    // therefore makes it a miss, while key 2 names another index and leaves it a hit, as does
    // false, which counts as no key.
    lua_case_check(image_case(
        "images",
        {
            lua_expect("Without(w4, 'ptr'), type(w4.ptr)",
                       R"({_type = "QLImage", collision_mask = true}, "userdata")"),
            lua_expect("QLImage('missing.png')", "nil"),
            lua_expect("QLImage(nil)", "nil"),
            lua_expect("QLGetImageOrigin(QLImage('w4.png', 2, 3))", "2, 3"),
            lua_expect("QLGetImageOrigin(QLImage('w4.png', nil, false))", "0, 0"),
            lua_expect("QLGetImageOrigin(QLImage('w4.png', 1))", "1, 0"),
            lua_expect("QLImage('w4.png', 0, 0, -1, false).collision_mask", "false"),
            lua_expect("QLImage('w4.png', 0, 0, nil, nil).collision_mask", "true"),
            // The colour key makes its index transparent; without one every pixel is solid.
            lua_expect("QLTestImageCollision(QLImage('w4.png', 0, 0, 1), 1, 1, 0, true)", "false"),
            lua_expect("QLTestImageCollision(QLImage('w4.png', 0, 0, false), 1, 1, 0, true)", "true"),
            lua_expect("QLTestImageCollision(QLImage('w4.png', 0, 0, 2), 1, 1, 0, true)", "true"),
        }));
}

// Numbers 1 to 3 are tried and seq2.png does not exist. The result is packed without a gap, so
// seq[2] holds seq3.png, which its size of 3 x 3 proves; an index into the list is not the file
// number. The trailing 1, 0 is the origin given to the images, and a range whose first number
// exceeds its last gives an empty table, not nil.
TEST(BootImages, ImageSequenceLeavesOutWhatCannotBeLoaded)
{
    lua_case_check(image_case("sequence", {
                                              lua_run("seq = QLImageSequence('seq%d.png', 1, 3, 1, 0)"),
                                              lua_expect("#seq", "2"),
                                              lua_expect("QLGetImageDims(seq[1])", "1, 1"),
                                              lua_expect("QLGetImageDims(seq[2])", "3, 3"),
                                              lua_expect("QLGetImageOrigin(seq[2])", "1, 0"),
                                              lua_expect("seq[2].collision_mask", "true"),
                                              lua_expect("#QLImageSequence('seq%d.png', 3, 1)", "0"),
                                          }));
}

// The constructor takes its corners as x1, y1, x2, y2, so 1, 2, 3, 4 ends up as x1 = 1, y1 = 2, x2
// = 3, y2 = 4, followed by width and height. The distinct numbers would reveal a swapped pair.
TEST(BootImages, NineSlicesAndTheirCopies)
{
    // A copy shares the source's image and repeats its four cut positions, but does not inherit
    // its size: s is 20 high, yet QL9SliceCopy(s, 30, nil) has height 0. A caller that wants the
    // old size must pass it again. Anything that is not a QL9Slice, a plain image included, is
    // answered with nil.
    lua_case_check(image_case(
        "9-slices",
        {
            lua_run("s = QL9Slice(w4, 1, 2, 3, 4, 10, 20)"),
            lua_expect(
                "Without(s, 'image'), s.image == w4",
                R"({_type = "QL9Slice", height = 20, width = 10, x1 = 1, x2 = 3, y1 = 2, y2 = 4}, true)"),
            lua_expect("QL9Slice(w4, 1, 2, 3, 4).width, QL9Slice(w4, 1, 2, 3, 4, false, false).height",
                       "0, 0"),
            lua_run("c = QL9SliceCopy(s, 30, nil)"),
            lua_expect(
                "c ~= s, c.image == w4, Without(c, 'image')",
                R"(true, true, {_type = "QL9Slice", height = 0, width = 30, x1 = 1, x2 = 3, y1 = 2, y2 = 4})"),
            lua_expect("QL9SliceCopy(nil), QL9SliceCopy(false), QL9SliceCopy(w4), QL9SliceCopy({})",
                       "nil, nil, nil, nil"),
            lua_expect("QL9SliceCopy(s, false, 5).width", "0"),
        }));
}

// The size of a 9-slice is the width and height it was given, not that of its source image, and
// its origin reads as 0, 0. Values that are neither kind give 0, 0 for both queries, so callers
// get two numbers in each of these cases.
TEST(BootImages, DimsAndOrigins)
{
    // The origin of w4 is read a second time after the setter was called on a 9-slice made from
    // w4. It must still be 5, -6: the call may not reach through the slice to the shared image.
    // Negative origins are accepted, whereas the fractional 1.5 raises an error.
    lua_case_check(image_case("dims and origins",
                              {
                                  lua_expect("QLGetImageDims(w4)", "4, 4"),
                                  lua_expect("QLGetImageDims(QL9Slice(w4, 1, 1, 2, 2, 10, 20))", "10, 20"),
                                  lua_expect("QLGetImageDims(QL9Slice(w4, 1, 1, 2, 2))", "0, 0"),
                                  lua_expect("QLGetImageDims(nil)", "0, 0"),
                                  lua_expect("QLGetImageDims(false)", "0, 0"),
                                  lua_expect("QLGetImageDims({})", "0, 0"),
                                  lua_expect("QLGetImageOrigin(QL9Slice(w4, 1, 1, 2, 2, 10, 20))", "0, 0"),
                                  lua_expect("QLGetImageOrigin(nil)", "0, 0"),
                                  lua_run("QLSetImageOrigin(w4, 5, -6)"),
                                  lua_expect("QLGetImageOrigin(w4)", "5, -6"),
                                  lua_run("QLSetImageOrigin(QL9Slice(w4, 1, 1, 2, 2), 1, 1) "
                                          "QLSetImageOrigin(nil, 1, 1) QLSetImageOrigin({}, 1, 1)"),
                                  lua_expect("QLGetImageOrigin(w4)", "5, -6"),
                                  lua_expect("err(QLSetImageOrigin, w4, 1.5, 2) ~= 'no error'", "true"),
                              }));
}

TEST(BootImages, NamedOrigins)
{
    std::vector<lua_step> steps = {lua_run("img = QLImage('w15x9.png')")};
    // Expected origins for the 15 x 9 image. The odd sizes show the rounding: 15 / 2 gives 7 and 9
    // / 2 gives 4. Right and bottom are the full width and height, 15 and 9, one past the last
    // column 14 and the last row 8.
    const std::vector<std::pair<std::string, std::string>> names = {
        {"top-left", "0, 0"},    {"top", "7, 0"},    {"top-right", "15, 0"},
        {"left", "0, 4"},        {"center", "7, 4"}, {"right", "15, 4"},
        {"bottom-left", "0, 9"}, {"bottom", "7, 9"}, {"bottom-right", "15, 9"},
    };
    // Each name is set and read back at once on the same image, so a name that changed nothing
    // would show the previous entry's origin. The last entry also leaves the state that the check
    // after the loop relies on.
    for (const auto &[name, origin] : names) {
        steps.push_back(lua_run("QLSetImageOriginSimple(img, '" + name + "')"));
        steps.push_back(lua_expect("QLGetImageOrigin(img)", origin));
    }
    // Names outside the table and values that are no image change nothing.
    steps.push_back(
        lua_run("QLSetImageOriginSimple(img, 'middle') QLSetImageOriginSimple(img, 'CENTER')"
                " QLSetImageOriginSimple(img, nil)"));
    // This is the origin of "bottom-right", the last entry of the table above. Reordering the
    // table or adding a name at its end changes what has to be expected here. 'CENTER' having no
    // effect shows that names are matched by case.
    steps.push_back(lua_expect("QLGetImageOrigin(img)", "15, 9"));
    // The name is valid here and the object is not an image, so this separates a wrong object from
    // the unknown names tested above. Neither may raise an error.
    steps.push_back(lua_expect("err(QLSetImageOriginSimple, QL9Slice(img, 1, 1, 2, 2, 8, 8), 'center')",
                               R"("no error")"));
    steps.push_back(lua_expect("err(QLSetImageOriginSimple, nil, 'center')", R"("no error")"));
    lua_case_check(image_case("named origins", steps));
}

// The origin is the point that lands on the given position, and a flip mirrors the image about it.
// With the 8 x 3 image and origin (2, 1), an unflipped draw at (50, 60) starts at 50 - 2 = 48 and
// 60 - 1 = 59. Flipped horizontally, the left edge is 50 - (8 - 1 - 2) = 45. Flipped vertically,
// the top is 60 - (3 - 1 - 1) = 59, the same row as before.
TEST(BootImages, DrawImageDispatchesOnTheKind)
{
    // Each lua_draws list covers the blits of the lua_run before it, so the empty list demands
    // that nil, a table without a type and a 9-slice without an image draw nothing. In the last
    // case the cuts 0, 0, 4, 4 leave the borders no width or height, and the whole 4 x 4 image is
    // the middle piece, hence a single blit.
    lua_case_check(image_case(
        "draw", {
                    lua_run("wide = QLImage('wide.png', 2, 1) QLDrawImage(wide, 50, 60, 0) QLDrawImage(wide, "
                            "50, 60, FLIP_V)"
                            " QLDrawImage(wide, 50, 60, FLIP_H | FLIP_V)"),
                    lua_draws({"video.blit_image(48,59,0,0,0,8,3)", "video.blit_image(48,59,2,0,0,8,3)",
                               "video.blit_image(45,59,3,0,0,8,3)"}),
                    lua_run("QLDrawImage(nil, 1, 1, 0) QLDrawImage({}, 1, 1, 0) QLDrawImage(QL9Slice(nil, 1, "
                            "1, 2, 2, 9, 9), 1, 1, 0)"),
                    lua_draws({}),
                    // A 9-slice is a box from its top-left corner; each of its pieces is one blit.
                    lua_run("QLDrawImage(QL9Slice(w4, 0, 0, 4, 4, 4, 4), 30, 40, 0)"),
                    lua_draws({"video.blit_image(30,40,0,0,0,4,4)"}),
                }));
}

// The last argument selects between the pixel test (true) and the bounding box (false). The hole
// at (2, 2) is a miss with the first and a hit with the second. Boxes exclude their far edge:
// column 10 of the 10-wide image and column 20 of the 20-wide slice are outside.
TEST(BootImages, CollisionTests)
{
    // In the 9-slice cases the cuts at 3 and 7 leave borders of 3 pixels on each side, which keep
    // their size when the slice grows to 20 x 20. Point (2, 2) therefore still meets the hole of
    // the source, and (19, 19) falls on its last pixel (9, 9). A slice without an image is a miss
    // even for the box test, although it has a size.
    lua_case_check(image_case(
        "collision",
        {
            lua_expect("QLTestImageCollision(holed, 3, 3, 0, true)", "true"),
            lua_expect("QLTestImageCollision(holed, 2, 2, 0, true)", "false"),
            lua_expect("QLTestImageCollision(holed, 2, 2, 0, false)", "true"),
            lua_expect("QLTestImageCollision(holed, 10, 2, 0, false)", "false"),
            lua_expect("QLTestImageCollision(holed, -1, 2, 0, false)", "false"),
            // Flipped about the origin (0, 0): the image covers columns -9 to 0.
            lua_expect("QLTestImageCollision(holed, -2, 2, FLIP_H, true)", "false"),
            lua_expect("QLTestImageCollision(holed, -3, 2, FLIP_H, true)", "true"),
            lua_expect("QLTestImageCollision(nil, 0, 0, 0, true)", "false"),
            lua_expect("QLTestImageCollision(false, 0, 0, 0, true)", "false"),
            lua_expect("QLTestImageCollision({}, 0, 0, 0, false)", "false"),
            lua_expect("QLTestImageCollision(QL9Slice(holed, 3, 3, 7, 7, 20, 20), 2, 2, 0, true)", "false"),
            lua_expect("QLTestImageCollision(QL9Slice(holed, 3, 3, 7, 7, 20, 20), 2, 2, 0, false)", "true"),
            lua_expect("QLTestImageCollision(QL9Slice(holed, 3, 3, 7, 7, 20, 20), 19, 19, 0, true)", "true"),
            lua_expect("QLTestImageCollision(QL9Slice(holed, 3, 3, 7, 7, 20, 20), 20, 5, 0, false)", "false"),
            lua_expect("QLTestImageCollision(QL9Slice(nil, 3, 3, 7, 7, 20, 20), 5, 5, 0, false)", "false"),
        }));
}

// FLIP_H and FLIP_V are separate bits, so both together make 3, the value the drawing and sprite
// tests expect for a double flip. The remapper and mode numbers have to agree with what the string
// names produce in PaletteAndScreenSettings: REMAPPER_CGA1B and 'cga1b' both stand for 5,
// REMAPPER_MODE_QUARTER and 'quarter' both for 2.
TEST(BootImages, Constants)
{
    lua_case_check(image_case(
        "constants",
        {
            lua_expect("FLIP_H, FLIP_V", "1, 2"),
            lua_expect("REMAPPER_NONE, REMAPPER_EGA, REMAPPER_CGA0A, REMAPPER_CGA0B, REMAPPER_CGA1A, "
                       "REMAPPER_CGA1B, REMAPPER_CGA2A, REMAPPER_CGA2B",
                       "0, 1, 2, 3, 4, 5, 6, 7"),
            lua_expect("REMAPPER_MODE_NEAREST, REMAPPER_MODE_HALF, REMAPPER_MODE_QUARTER, "
                       "REMAPPER_MODE_QUARTER_ALT, "
                       "REMAPPER_MODE_HALF_NEAREST, REMAPPER_MODE_QUARTER_NEAREST",
                       "0, 1, 2, 3, 4, 5"),
            lua_expect(
                "DITHER_NONE, DITHER_FILL_A, DITHER_FILL_B, DITHER_QUARTER, DITHER_QUARTER_ALT, DITHER_HALF",
                "0, 1, 2, 3, 4, 5"),
            lua_expect("EGA_BLACK, EGA_BLUE, EGA_GREEN, EGA_CYAN",
                       "{0, 0, 0}, {0, 0, 170}, {0, 170, 0}, {0, 170, 170}"),
            lua_expect("EGA_RED, EGA_MAGENTA, EGA_BROWN, EGA_LGRAY",
                       "{170, 0, 0}, {170, 0, 170}, {170, 85, 0}, {170, 170, 170}"),
            lua_expect("EGA_DGRAY, EGA_BRBLUE, EGA_BRGREEN, EGA_BRCYAN",
                       "{85, 85, 85}, {85, 85, 255}, {85, 255, 85}, {85, 255, 255}"),
            lua_expect("EGA_BRRED, EGA_BRMAGENTA, EGA_BRYELLOW, EGA_WHITE",
                       "{255, 85, 85}, {255, 85, 255}, {255, 255, 85}, {255, 255, 255}"),
        }));
}

TEST(BootImages, PaletteAndScreenSettings)
{
    // One row of the remapper table: args is Lua source pasted between the parentheses of
    // QLSetPaletteRemapper, and call is the argument text expected in the recorded engine call.
    struct remap {
        const char *args;
        const char *call;
    };
    // The two names are looked up independently, and each falls back to 0 by itself: 'cga2b' with
    // 'bogus' still selects remapper 7 and resets just the mode. Names are lower case, so 'EGA'
    // gives 0. The numeric constants are not accepted as names either, which is why REMAPPER_EGA
    // with REMAPPER_MODE_HALF yields 0,0 and not 1,1. With no arguments the engine is still
    // called.
    const std::vector<remap> remaps = {
        {"'none', 'nearest'", "0,0"},
        {"'ega', 'half'", "1,1"},
        {"'cga0a', 'quarter'", "2,2"},
        {"'cga0b', 'quarter-alt'", "3,3"},
        {"'cga1a', 'half-nearest'", "4,4"},
        {"'cga1b', 'quarter-nearest'", "5,5"},
        {"'cga2a', nil", "6,0"},
        {"'cga2b', 'bogus'", "7,0"},
        {"'cga1b', 'quarter'", "5,2"},
        {"'EGA'", "0,0"},
        {"REMAPPER_EGA, REMAPPER_MODE_HALF", "0,0"},
        {"", "0,0"},
    };
    std::vector<lua_step> steps;
    // Every row is followed by its own check, so a row that made no call, or a wrong one, is found
    // at that row.
    for (const remap &r : remaps) {
        steps.push_back(lua_run(std::string("QLSetPaletteRemapper(") + r.args + ")"));
        steps.push_back(lua_calls({"video.set_palette_remapper"},
                                  {std::string("video.set_palette_remapper(") + r.call + ")"}));
    }
    // The palette is a Lua list counted from 1, so entries 1 and 16 are its first and last, here
    // black and white.
    steps.push_back(lua_expect("#QLGetPalette(), QLGetPalette()[1], QLGetPalette()[16]",
                               "16, {0, 0, 0}, {255, 255, 255}"));
    steps.push_back(lua_run("QLSetOverscanColour({1, 2, 3})"));
    steps.push_back(lua_calls({"video.set_overscan_colour"}, {"video.set_overscan_colour(1,2,3)"}));
    // A missing colour is not ignored: it sets black, and the engine call is still made. The
    // colour set just before differs from black, so the two calls cannot be confused.
    steps.push_back(lua_run("QLSetOverscanColour()"));
    steps.push_back(lua_calls({"video.set_overscan_colour"}, {"video.set_overscan_colour(0,0,0)"}));
    steps.push_back(
        lua_expect("err(QLSetDitherHint, {1, 2, 3}, 'half', {0, 0, 0}, {255, 255, 255})", R"("no error")"));
    // An unknown dither name is tolerated like a known one; both steps check for the absence of an
    // error and nothing more.
    steps.push_back(lua_expect("err(QLSetDitherHint, {1, 2, 3}, 'unknown', {0, 0, 0}, {255, 255, 255})",
                               R"("no error")"));
    lua_case_check(image_case("palette", steps));
}

// These full-table comparisons fix the exact set of fields, so adding a field to a constructor
// means updating the literals here. For positions and parallax, false counts as not given and the
// default applies: 0 for x, y and z, 1 for both parallax factors. The looping flag of an animation
// is different: left out it is true, and an explicit false is kept.
TEST(BootImages, SceneObjectConstructors)
{
    // Frame and animation lists are stored by reference, which the == checks prove, so later
    // changes to such a list show in the object. A new animation has current_frame 0, meaning that
    // no frame has been shown yet. A new sprite has no anim_index field, and other functions take
    // that as having no current animation.
    lua_case_check(image_case(
        "constructors",
        {
            lua_expect(
                "Without(QLBackground(w4), 'image'), QLBackground(w4).image == w4",
                R"({_type = "QLBackground", collision = false, parallax_x = 1, parallax_y = 1, visible = true, )"
                R"(x = 0, y = 0, z = 0}, true)"),
            lua_expect(
                "Without(QLBackground(w4, false, false, false, true), 'image')",
                R"({_type = "QLBackground", collision = true, parallax_x = 1, parallax_y = 1, visible = true, )"
                R"(x = 0, y = 0, z = 0})"),
            lua_expect(
                "QLBackground(nil, 1, 2, 3).x, QLBackground(nil, 1, 2, 3).y, QLBackground(nil, 1, 2, 3).z",
                "1, 2, 3"),
            lua_run("frames = {w4}"),
            lua_expect(
                "Without(QLAnimation('walk', frames), 'frames'), QLAnimation('walk', frames).frames == "
                "frames",
                R"({_type = "QLAnimation", current_frame = 0, facing = 0, flags = 0, h_mirror = false, )"
                R"(looping = true, name = "walk", next_wait = 0, rate = 0, v_mirror = false}, true)"),
            lua_expect(
                "Without(QLAnimation('run', frames, 12, 90, true, true, false), 'frames')",
                R"({_type = "QLAnimation", current_frame = 0, facing = 90, flags = 0, h_mirror = true, )"
                R"(looping = false, name = "run", next_wait = 0, rate = 12, v_mirror = true})"),
            lua_run("anims = {QLAnimation('a', frames)}"),
            lua_expect(
                "Without(QLSprite(anims), 'animations'), QLSprite(anims).animations == anims",
                R"({_type = "QLSprite", anim_flags = 0, collision = false, parallax_x = 1, parallax_y = 1, )"
                R"(visible = true, x = 0, y = 0, z = 0}, true)"),
            lua_expect("QLSprite(anims, false, 5, false).y, QLSprite(anims, false, 5, false).x, "
                       "QLSprite(anims, 1, 2, 3).z",
                       "5, 0, 3"),
        }));
}

// Sprites with chosen animations: note which animation and flags play.
const std::string SPRITES =
    "function Playing(s) return s.animations[s.anim_index].tag, s.anim_flags end\n"
    "function Anim(tag, name, facing, h, v) local a = QLAnimation(name, {w4, w4, w4}, 0, facing, h, v) a.tag "
    "= tag return a end\n";

// The setter looks among the animations with the wanted name for the facing nearest to the
// request, and a mirrored animation offers extra facings. A horizontal mirror turns facing f into
// 360 - f, a vertical one into 180 - f, and both together into f + 180, modulo 360. The result is
// true if the animation or its flags changed. In each step Playing(s) comes after the setter and
// so reads the state it left.
TEST(BootImages, SpriteSetAnimationChoosesTheNearestVariant)
{
    // Worked distances: for 'stand' at 190 the candidates 0, 80 and 180 are 170, 110 and 10 away,
    // measured the short way round the circle, so "down" wins. 'spin' faces 45 with both mirrors
    // and so also covers 315 (flags 1), 135 (flags 2) and 225 (flags 3). For 'walk' at 45, facing
    // 90 is 45 away and its mirror 270 is 135 away; the choice stays the same, the result is false
    // and frame 3 is kept.
    lua_cases_check({
        image_case(
            "a mirrored walk",
            {
                lua_expect("QLSpriteSetAnimation(s, 'walk', 270), Playing(s)", R"(true, "walk90", 1)"),
                // 90 and 270 are both 90 away from 0: the unmirrored variant comes first.
                lua_expect("QLSpriteSetAnimation(s, 'walk', 0), Playing(s)", R"(true, "walk90", 0)"),
                lua_run("s.animations[1].current_frame = 3"),
                lua_expect("QLSpriteSetAnimation(s, 'walk', 0), s.animations[1].current_frame", "false, 3"),
                lua_expect("QLSpriteSetAnimation(s, 'walk', 45), s.animations[1].current_frame", "false, 3"),
                lua_expect("QLSpriteSetAnimation(s, 'walk', nil), QLSpriteSetAnimation(s, 'walk', false)",
                           "false, false"),
            },
            SPRITES + "s = QLSprite({Anim('walk90', 'walk', 90, true)})\n"),
        image_case("equal distance: the earlier animation wins",
                   {lua_expect("QLSpriteSetAnimation(s, 'stand', 90), Playing(s)", R"(true, "up", 0)")},
                   SPRITES + "s = QLSprite({Anim('up', 'stand', 0), Anim('down', 'stand', 180)})\n"),
        image_case("a later animation that is strictly nearer wins",
                   {lua_expect("QLSpriteSetAnimation(s, 'stand', 90), Playing(s)", R"(true, "east", 0)"),
                    lua_expect("QLSpriteSetAnimation(s, 'stand', 190), Playing(s)", R"(true, "down", 0)")},
                   SPRITES + "s = QLSprite({Anim('up', 'stand', 0), Anim('east', 'stand', 80), Anim('down', "
                             "'stand', 180)})\n"),
        image_case(
            "vertical and both mirrors",
            {lua_expect("QLSpriteSetAnimation(s, 'fly', 180), Playing(s)", R"(true, "fly", 2)"),
             lua_expect("QLSpriteSetAnimation(s, 'spin', 225), Playing(s)", R"(true, "spin", 3)"),
             lua_expect("QLSpriteSetAnimation(s, 'spin', 315), Playing(s)", R"(true, "spin", 1)"),
             lua_expect("QLSpriteSetAnimation(s, 'spin', 135), Playing(s)", R"(true, "spin", 2)"),
             lua_expect("QLSpriteSetAnimation(s, 'spin', 50), Playing(s)", R"(true, "spin", 0)")},
            SPRITES +
                "s = QLSprite({Anim('fly', 'fly', 0, false, true), Anim('spin', 'spin', 45, true, true)})\n"),
        image_case("no such name, no sprite",
                   {lua_run("QLSpriteSetAnimation(s, 'walk', 0)"),
                    lua_expect("QLSpriteSetAnimation(s, 'swim', 0), Playing(s)", R"(false, "walk", 0)"),
                    lua_expect("QLSpriteSetAnimation(nil, 'walk'), QLSpriteSetAnimation(false, 'walk'), "
                               "QLSpriteSetAnimation({_type = 'QLBackground'}, 'walk')",
                               "false, false, false")},
                   SPRITES + "s = QLSprite({Anim('walk', 'walk', 0)})\n"),
        image_case(
            "a change restarts at frame 1 and keeps the deadline",
            {lua_run("QLSpriteSetAnimation(s, 'a', 0) s.animations[1].current_frame = 3 "
                     "s.animations[1].next_wait = 5000"
                     " s.animations[2].current_frame = 2 s.animations[2].next_wait = 7000"),
             lua_expect(
                 "QLSpriteSetAnimation(s, 'b', 0), s.animations[2].current_frame, s.animations[2].next_wait",
                 "true, 1, 7000"),
             lua_expect("s.animations[1].current_frame", "3"), lua_expect("s.anim_index", "2")},
            SPRITES + "s = QLSprite({Anim('a', 'a', 0), Anim('b', 'b', 0)})\n"),
    });
}

TEST(BootImages, SpriteIncrementFrame)
{
    // Sprite() sets anim_index directly instead of calling QLSpriteSetAnimation, which would also
    // move current_frame. Step() then forces the starting frame, so each result depends on that
    // one increment and not on the steps before it.
    const std::string setup =
        "function Sprite(n, looping)\n"
        "    local frames = {} for i = 1, n do frames[i] = w4 end\n"
        "    local s = QLSprite({QLAnimation('a', frames, 0, 0, false, false, looping)})\n"
        "    s.anim_index = 1\n"
        "    return s, s.animations[1]\n"
        "end\n"
        "function Step(s, a, from) a.current_frame = from QLSpriteIncrementFrame(s) return a.current_frame "
        "end\n";
    // With three frames, a step from 3 wraps to 1 when looping and stays at 3 when not; from 0
    // both kinds go to frame 1. An animation without frames has to stay at 0, since a wrap to 1
    // would point past the end of its list.
    lua_case_check(image_case(
        "increment",
        {
            lua_run("loop, la = Sprite(3, true) once, oa = Sprite(3, false)"),
            lua_expect("Step(loop, la, 3), Step(loop, la, 1), Step(loop, la, 0)", "1, 2, 1"),
            lua_expect("Step(once, oa, 3), Step(once, oa, 2), Step(once, oa, 0)", "3, 3, 1"),
            // Nothing without a current animation, or for what is no sprite.
            lua_expect("err(QLSpriteIncrementFrame, QLSprite({})), err(QLSpriteIncrementFrame, nil), "
                       "err(QLSpriteIncrementFrame, {_type = 'QLBackground'})",
                       R"("no error", "no error", "no error")"),
            // Without frames it never advances, looping or not.
            lua_run("eloop, ela = Sprite(0, true) eonce, eoa = Sprite(0, false)"),
            lua_run("for i = 1, 3 do QLSpriteIncrementFrame(eloop) QLSpriteIncrementFrame(eonce) end"),
            lua_expect("ela.current_frame, eoa.current_frame", "0, 0"),
        },
        setup));
}

// The function returns two values, the image and the flip flags. Comparing with == uses just the
// first, so select(2, ...) fetches the flags. Sprite {a1} gives nil because no animation was
// chosen for it, although it has one.
TEST(BootImages, ImageFromObject)
{
    // An actor is resolved through its sprite, including the sprite's flags: 'two' faces 90 with a
    // horizontal mirror, so asking for 270 gives flag 1. The type name decides whether an image
    // field is used: QLPanel returns it, while QLHorizSlider, an unknown type and a table without
    // a type give nil, 0 although they carry one.
    lua_case_check(image_case(
        "image from object",
        {
            lua_expect("QLGetImageFromObject(nil)", "nil, 0"),
            lua_expect("QLGetImageFromObject(false)", "nil, 0"),
            lua_expect("QLGetImageFromObject(QLBackground(w4)) == w4, select(2, "
                       "QLGetImageFromObject(QLBackground(w4)))",
                       "true, 0"),
            lua_expect("QLGetImageFromObject(QLSprite({a1}))", "nil, 0"),
            lua_run("s = QLSprite({a1, a2}) QLSpriteSetAnimation(s, 'two', 270)"),
            lua_expect("QLGetImageFromObject(s) == f2, select(2, QLGetImageFromObject(s))", "true, 1"),
            lua_expect("QLGetImageFromObject({_type = 'QLActor', sprite = s}) == f2, "
                       "select(2, QLGetImageFromObject({_type = 'QLActor', sprite = s}))",
                       "true, 1"),
            lua_expect("QLGetImageFromObject({_type = 'QLPanel', image = f1}) == f1", "true"),
            lua_expect("QLGetImageFromObject({_type = 'QLHorizSlider', image = f1})", "nil, 0"),
            lua_expect("QLGetImageFromObject({_type = 'Other', image = f1})", "nil, 0"),
            lua_expect("QLGetImageFromObject({image = f1})", "nil, 0"),
        },
        "f1, f2 = QLImage('w4.png'), QLImage('wide.png')\n"
        "a1 = QLAnimation('one', {f1})\n"
        "a2 = QLAnimation('two', {f2}, 0, 90, true)\n"));
}

TEST(BootImages, ButtonImageByState)
{
    // One row per button state: fields is Lua source for the state flags, images names an entry of
    // the sets table in the setup, and shown is the key of the image expected, or "nil" for none.
    struct state {
        const char *fields;
        const char *images;
        const char *shown;
    };
    // Priority runs disabled, active, hover, default, and a state whose image is missing is passed
    // over in favour of the next one that is set. A disabled and hovered button without a disabled
    // image therefore shows hover, not default.
    const std::vector<state> states = {
        {"", "all", "default"},
        {"hover = true", "all", "hover"},
        {"active = true, hover = true", "all", "active"},
        {"disabled = true, active = true, hover = true", "all", "disabled"},
        // Without a disabled image the same order goes on.
        {"disabled = true, active = true", "no disabled", "active"},
        {"disabled = true, hover = true", "no disabled", "hover"},
        {"disabled = true", "no disabled", "default"},
        {"hover = true", "only default", "default"},
        {"", "none", "nil"},
    };
    std::vector<lua_step> steps;
    for (const state &s : states) {
        // The expected text is a Lua literal, so an image key needs quotes, as in "hover", 0,
        // while a missing image is the bare word nil. The 0 is the flip flags, which are 0 in each
        // of these states.
        steps.push_back(
            lua_expect(std::string("Shown({") + s.fields + "}, '" + s.images + "')",
                       std::string(s.shown) == "nil" ? "nil, 0" : std::string("\"") + s.shown + "\", 0"));
    }
    // All four images come from the same file but must be separate tables, because Shown() finds
    // the key by comparing the returned image with each of them. Sharing one table between keys
    // would make the name it reports depend on the order of pairs(). The sets reuse the tables of
    // imgs for the same reason.
    lua_case_check(image_case(
        "buttons", steps,
        "imgs = {default = QLImage('w4.png'), hover = QLImage('w4.png'), active = QLImage('w4.png'), "
        "disabled = QLImage('w4.png')}\n"
        "sets = {all = imgs, ['no disabled'] = {default = imgs.default, hover = imgs.hover, active = "
        "imgs.active},\n"
        "        ['only default'] = {default = imgs.default}, none = {}}\n"
        "function Shown(fields, set)\n"
        "    local b = {_type = 'QLButton', images = sets[set], hover = false, active = false, disabled = "
        "false,\n"
        "               objects = {}, x = 0, y = 0, z = 0, visible = true, origin_x = 0, origin_y = 0}\n"
        "    for k, v in pairs(fields) do b[k] = v end\n"
        "    local img, flags = QLGetImageFromObject(b)\n"
        "    for k, v in pairs(imgs) do if v == img then return k, flags end end\n"
        "    return img, flags\n"
        "end\n"));
}

// Animation timing: the frame shown by QLGetImageFromObject at a clock.
const std::string TIMING =
    "function Timed(rate, looping, n)\n"
    "    local frames = {} for i = 1, (n or 3) do frames[i] = QLImage('w4.png') frames[i].index = i end\n"
    "    local a = QLAnimation('a', frames, rate, 0, false, false, looping)\n"
    "    local s = QLSprite({a}) s.anim_index = 1\n"
    "    return s, a\n"
    "end\n"
    "function Shown(s) local img = QLGetImageFromObject(s) return img and img.index or 0 end\n";

// The first query moves current_frame from 0 to 1 even at rate 0, since there is no frame 0 to
// show. After that next_wait stays 0 and the passing clock has no effect; the second frame appears
// because of the explicit increment.
TEST(BootImages, AnimationAtRateZeroAdvancesOnlyOnRequest)
{
    lua_case_check(image_case("rate 0",
                              {
                                  lua_frame(1000),
                                  lua_expect("Shown(s), a.current_frame, a.next_wait", "1, 1, 0"),
                                  lua_frame(5000),
                                  lua_expect("Shown(s), Shown(s)", "1, 1"),
                                  lua_run("QLSpriteIncrementFrame(s)"),
                                  lua_frame(9000),
                                  lua_expect("Shown(s)", "2"),
                              },
                              TIMING + "s, a = Timed(0, true)\n"));
}

// A frame lasts 1000 / rate milliseconds, rounded down: 100 at rate 10, and 83 at rate 12. The
// deadline next_wait is the clock at the time of the advance plus that length, and the clock must
// be beyond it: at 1100 frame 1 is still shown, at 1101 frame 2 appears and the new deadline is
// 1201.
TEST(BootImages, AnimationAtRateTenAdvancesOnceEveryHundredMilliseconds)
{
    // Missed time is not made up. At 1500 the deadline 1201 is long past, yet the animation moves
    // by one frame and waits until 1500 + 100 = 1600. Frame and deadline belong to the animation,
    // not to the sprite: when s and t share one, the query for s moves it to frame 2, and the
    // query for t finds the new deadline and shows the same frame.
    lua_cases_check({
        image_case("looping",
                   {
                       lua_frame(1000),
                       lua_expect("Shown(s), a.next_wait", "1, 1100"),
                       lua_frame(1100),
                       lua_expect("Shown(s)", "1"),
                       lua_frame(1101),
                       // Several calls in one frame advance at most once.
                       lua_expect("Shown(s), Shown(s), Shown(s), a.next_wait", "2, 2, 2, 1201"),
                       // A late call delays the frames that follow.
                       lua_frame(1500),
                       lua_expect("Shown(s), a.next_wait", "3, 1600"),
                       lua_frame(1601),
                       lua_expect("Shown(s)", "1"),
                   },
                   TIMING + "s, a = Timed(10, true)\n"),
        image_case("not looping stops on its last frame",
                   {
                       lua_frame(1000),
                       lua_expect("Shown(s)", "1"),
                       lua_frame(1101),
                       lua_expect("Shown(s)", "2"),
                       lua_frame(1202),
                       lua_expect("Shown(s)", "3"),
                       lua_frame(1303),
                       lua_expect("Shown(s)", "3"),
                       lua_frame(5000),
                       lua_expect("Shown(s), a.current_frame", "3, 3"),
                   },
                   TIMING + "s, a = Timed(10, false)\n"),
        image_case("rate 12: a frame lasts 83 ms",
                   {lua_frame(1000), lua_expect("Shown(s), a.next_wait", "1, 1083"), lua_frame(1084),
                    lua_expect("Shown(s), a.next_wait", "2, 1167")},
                   TIMING + "s, a = Timed(12, true)\n"),
        image_case("a shared animation advances once for both sprites",
                   {lua_frame(1000), lua_expect("Shown(s), Shown(t)", "1, 1"), lua_frame(1101),
                    lua_expect("Shown(s), Shown(t)", "2, 2")},
                   TIMING + "s, a = Timed(10, true)\nt = QLSprite({a}) t.anim_index = 1\n"),
    });
}

// Guards the rule that current_frame never exceeds the number of frames, which for an empty list
// means that it stays 0. The image is then nil, which Shown() turns into 0.
TEST(BootImages, AnimationWithoutFramesNeverAdvances)
{
    // In the last case the setter still reports true, because the sprite had no animation before,
    // but it may not restart at frame 1 as it does for animations with frames. The clock is then
    // advanced to check that the following query keeps to the limit too.
    lua_cases_check({
        image_case("looping, rate 10",
                   {lua_frame(1000), lua_expect("Shown(s), a.current_frame", "0, 0"), lua_frame(1200),
                    lua_expect("Shown(s), a.current_frame", "0, 0"), lua_frame(1400),
                    lua_expect("QLGetImageFromObject(s), a.current_frame", "nil, 0")},
                   TIMING + "s, a = Timed(10, true, 0)\n"),
        image_case("not looping, rate 0",
                   {lua_frame(1000), lua_expect("Shown(s), a.current_frame", "0, 0"),
                    lua_run("QLSpriteIncrementFrame(s)"), lua_expect("a.current_frame", "0")},
                   TIMING + "s, a = Timed(0, false, 0)\n"),
        image_case(
            "chosen by QLSpriteSetAnimation",
            {lua_expect("QLSpriteSetAnimation(s2, 'a', 0), a2.current_frame <= #a2.frames", "true, true"),
             lua_frame(1000), lua_expect("Shown(s2), a2.current_frame <= #a2.frames", "0, true")},
            TIMING + "a2 = QLAnimation('a', {}, 10)\ns2 = QLSprite({a2})\n"),
    });
}

// A font that fails to load is still a table, merely without ptr, so the failure surfaces in
// QLText, which logs a message and returns nil. A font argument that is no table at all raises an
// error instead. The log count stands directly after the first failing call, ahead of the second.
TEST(BootImages, FontsAndText)
{
    // The probes follow from the 10-wide text in its 200-wide box. Left-aligned, (1, 1) is in the
    // body of A and column 150 is empty. Centred, the text starts at (200 - 10) / 2 = 95, so
    // column 96 hits A. Right-aligned, it starts at 190 with B at 195, so 196 hits B and 96 is
    // empty. 'CENTER' is not recognised and falls back to left. The final call passes colour lists
    // with nil and false entries, which must not raise an error.
    lua_case_check(image_case(
        "text",
        {
            lua_expect("QLFont('missing.fnt')", R"({_type = "QLFont"})"),
            lua_expect("QLText('AB', QLFont('missing.fnt'))", "nil"),
            lua_log_count("lua_ql_text: invalid or missing font", 1),
            lua_expect("QLText('AB', {})", "nil"),
            lua_expect("err(QLText, 'AB', nil) ~= 'no error', err(QLText, 'AB', 5) ~= 'no error'",
                       "true, true"),
            lua_run("font = QLFont('font.fnt')"),
            lua_expect("font._type, type(font.ptr)", R"("QLFont", "userdata")"),
            lua_run("t = QLText('AB', font)"),
            lua_expect("t._type, type(t.ptr), t.collision_mask", R"("QLImage", "userdata", nil)"),
            // A box 200 wide, left-aligned by default.
            lua_expect("QLGetImageDims(t)", "200, 6"),
            lua_expect("QLTestImageCollision(t, 1, 1, 0, true), QLTestImageCollision(t, 150, 1, 0, true)",
                       "true, false"),
            // Without a collision_mask field, hit tests that pass it test the box.
            lua_expect("QLTestImageCollision(t, 150, 1, 0, t.collision_mask)", "true"),
            lua_expect("QLGetImageDims(QLText('AB', font, 40))", "40, 6"),
            lua_expect("QLGetImageDims(QLText('AB', font, false))", "200, 6"),
            lua_run("c = QLText('AB', font, 200, 'center') r = QLText('AB', font, 200, 'right')"),
            lua_expect("QLTestImageCollision(c, 1, 1, 0, true), QLTestImageCollision(c, 96, 1, 0, true)",
                       "false, true"),
            lua_expect("QLTestImageCollision(r, 96, 1, 0, true), QLTestImageCollision(r, 196, 1, 0, true)",
                       "false, true"),
            lua_run("l = QLText('AB', font, 200, 'left') u = QLText('AB', font, 200, 'CENTER')"),
            lua_expect("QLTestImageCollision(l, 1, 1, 0, true), QLTestImageCollision(u, 1, 1, 0, true)",
                       "true, true"),
            lua_expect("err(QLText, 'AB', font, 200, nil, {1, false, 3}, {nil, 5})", R"("no error")"),
        }));
}

}  // namespace
