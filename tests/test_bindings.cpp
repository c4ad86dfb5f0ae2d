/*
 * Runs small Lua games in the engine and checks what the _QL functions pass to the drivers, return
 * to Lua and write to the log. Most tests hand run_game a script of Lua asserts, which it stores
 * as main.lua, runs and reduces to the driver calls of the top level; the archive test packs its
 * own GAME.QL and calls run_engine directly. A failing assert shows up as a nonzero exit status,
 * so each test checks the status first and prints the log with it. Each test creates its temp_dir
 * before writing a file, because scripts, pictures and quillamo.log go by relative names.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine_runner.h"
#include "png_writer.h"
#include "recording_drivers.h"
#include "temp_dir.h"
#include "bmfont_writer.h"
#include "zip_writer.h"
#include <unistd.h>

#include <cstdio>

#include "script/simplex.h"
#include "siphash/halfsip.h"

namespace {

// An empty part is found in every text, so pass a real log line; ending it in a newline also pins
// the end of that line.
bool contains(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

// Runs a game whose top level does the checks (an assert failing ends the
// run with status 1) and then quits; returns the driver calls the top level
// made (those between the system driver's start and the timer's).
struct game_run {
    engine_run run;
    // Kept in the order they were made, as text with their arguments, so a test can compare the
    // whole list at once.
    std::vector<std::string> calls;
    std::string log;
};

// The quit and the event pump are appended after the checks, so a script that raises an error ends
// before reaching them. The optional setup is handed on to run_engine and lets a test prime the
// recording drivers, as with the mouse position and clock below.
game_run run_game(const std::string &checks, const std::function<void()> &setup = nullptr)
{
    write_host_file("main.lua", checks + "\n_QLQuit(0)\n_QLPumpEvent()\n");
    game_run g;
    g.run = run_engine({"quillamo", "-l"}, 0, 0, {}, setup);
    bool in_top_level = false;
    for (const std::string &c : g.run.calls) {
        // Stopping here, before the push, keeps the timer's start and everything after it out of
        // the list.
        if (c == "timer.init()")
            break;
        // Clock reads are dropped, so a script may call _QLGetMillis without the call turning up
        // in the expected list.
        if (in_top_level && c != "timer.get_millis()")
            g.calls.push_back(c);
        // The flag is set after the push test, so sys.init() itself is not recorded and collection
        // starts with the call that follows it.
        in_top_level = in_top_level || c == "sys.init()";
    }
    g.log = read_host_file("quillamo.log");
    return g;
}

TEST(Bindings, CoreFunctionsReachTheirDriverSlots)
{
    temp_dir dir;
    // The odd numbers probe the narrowing of arguments. Coordinates are cut to signed 16 bits:
    // 70000 - 65536 gives 4464, and 65535 becomes -1. Colour parts are cut to 8 bits: 256 becomes
    // 0 and -1 becomes 255.
    game_run g = run_game(
        "assert(_QLUsingTouch() == false)\n"
        "local x, y = _QLGetMousePos() assert(x == 12 and y == -7)\n"
        "_QLSetGameInfo('game-id', 3, 'The Name')\n"
        "_QLSetGameInfo('id2', nil, 'Name2')\n"
        "assert(_QLGetAppDataPath() == './')\n"
        "local w, h = _QLGetScreenDims() assert(w == 320 and h == 200)\n"
        "_QLClearScreen()\n"
        "_QLDrawLine(70000, -1, 65535, 0, 256, -1, 3)\n"
        "_QLSetPaletteRemapper(1, 2)\n"
        "_QLSetDebugConsole(true, 'COM2')\n"
        "_QLSetDebugConsole(false, '')\n"
        "assert(not pcall(_QLSetDebugConsole, false))\n"
        "assert(_QLGetMillis() == 4294967295)\n"
        "_QLLog('a debug line') _QLLogError('an error line')\n",
        [] {
            rec_set_mouse(12, -7);
            // The largest unsigned 32-bit value; a binding that went through a signed 32-bit
            // number would hand Lua -1 instead.
            rec_script_millis({4294967295u});
        });
    EXPECT_EQ(g.run.result.status, 0) << g.log;
    // Comparing the whole list checks order and also absence: the pcall of _QLSetDebugConsole
    // without a device name fails and leaves no serial call here, and neither do the two log
    // functions.
    EXPECT_EQ(g.calls, (std::vector<std::string>{
                           "mouse.using_touch()",
                           "mouse.get_x()",
                           "mouse.get_y()",
                           // The driver takes name, version, id: the reverse of the Lua order.
                           "sys.set_game_info(The Name,3,game-id)",
                           "sys.set_game_info(Name2,(null),id2)",
                           "sys.get_app_data_path()",
                           "video.get_screen_dims()",
                           "video.clear()",
                           "video.draw_line(4464,-1,-1,0,0,255,3)",
                           "video.set_palette_remapper(1,2)",
                           "serial.open_device(COM2)",
                           "serial.close_device()",
                       }));
    // Matching both lines as one string shows that they are adjacent and that the second carries
    // no prefix.
    EXPECT_TRUE(contains(g.log, "a debug line\nan error line\n")) << g.log;
}

TEST(Bindings, PaletteFunctions)
{
    temp_dir dir;
    // Lua counts palette entries from 1, so the overscan colour added as entry 17 is slot 16 for
    // the driver. Leaving the argument out, or passing something that is no table, sets black and
    // leaves the palette at 16 entries.
    game_run g = run_game(
        "local p = _QLGetPalette()\n"
        "assert(#p == 16 and p[1][1] == 0 and p[2][3] == 0xAA and p[16][1] == 0xFF)\n"
        "_QLSetOverscanColour()\n"
        "_QLSetOverscanColour('not a table')\n"
        "_QLSetOverscanColour({1, 2, 3})\n"
        "assert(#_QLGetPalette() == 17 and _QLGetPalette()[17][3] == 3)\n"
        "assert(not pcall(_QLSetOverscanColour, {1, 'x', 3}))\n"
        "assert(not pcall(_QLSetDitherHint, {0, 0, 0}, 1, {1, 1, 1}))\n");
    EXPECT_EQ(g.run.result.status, 0) << g.log;
    // The slot update comes before the overscan call and happens just for the real colour table.
    // The two calls wrapped in pcall raise their errors without reaching a driver.
    EXPECT_EQ(g.calls, (std::vector<std::string>{
                           "video.set_overscan_colour(0,0,0)",
                           "video.set_overscan_colour(0,0,0)",
                           "video.update_palette_slot(16)",
                           "video.set_overscan_colour(1,2,3)",
                       }));
}

// Seventeen significant digits are enough to bring a double back exactly, so the text, read by Lua
// as a literal, equals the widened float and the scripts can compare with == instead of a
// tolerance.
std::string lua_number(float v)
{
    char text[64];
    snprintf(text, sizeof text, "%.17g", static_cast<double>(v));
    return text;
}

// Hash and noise pass their arguments through in order, the numbers as
// 32-bit floats and the octaves cut to 32 bits; the result is compared with
// the engine routine called directly.
TEST(Bindings, HashAndNoiseTakeTheirArgumentsInOrder)
{
    temp_dir dir;
    // These match the literals 0.3, 2.5, 1.75 and 0.4 in the Lua calls, which start as doubles and
    // are narrowed on the way in. All four differ, so that swapped parameters would change the
    // result.
    const float f = 0.3f, a = 2.5f, l = 1.75f, p = 0.4f;
    // The hash of 'a\0b' is expected over 3 bytes, so a binding that stopped at the zero byte
    // would fail. The octave count 4294967299 is 2^32 + 3 and must act as 3.
    struct {
        const char *call;
        std::string expected;
    } cases[] = {
        {"_QLHash('a\\0b')", std::to_string(halfsip_hash32("a\0b", 3))},
        {"_QLHash('')", std::to_string(halfsip_hash32("", 0))},
        {"_QLSimplexNoise1D(1.3)", lua_number(simplex_noise1d(1.3f))},
        {"_QLSimplexNoise2D(1.3, -0.7)", lua_number(simplex_noise2d(1.3f, -0.7f))},
        {"_QLSimplexNoise3D(1.3, -0.7, 2.2)", lua_number(simplex_noise3d(1.3f, -0.7f, 2.2f))},
        {"_QLSimplexFractal1D(0.3, 2.5, 1.75, 0.4, 4294967299, 1.3)",
         lua_number(simplex_fractal1d(f, a, l, p, 3, 1.3f))},
        {"_QLSimplexFractal2D(0.3, 2.5, 1.75, 0.4, 3, 1.3, -0.7)",
         lua_number(simplex_fractal2d(f, a, l, p, 3, 1.3f, -0.7f))},
        {"_QLSimplexFractal3D(0.3, 2.5, 1.75, 0.4, 3, 1.3, -0.7, 2.2)",
         lua_number(simplex_fractal3d(f, a, l, p, 3, 1.3f, -0.7f, 2.2f))},
    };
    std::string checks;
    // Each case becomes a line with its own local v. The call is quoted inside the message with
    // long brackets, because it may itself contain single quotes and backslashes.
    for (const auto &c : cases)
        checks += std::string("do local v = ") + c.call + " assert(v == " + c.expected + ", [[" +
                  c.call + " gave ]] .. v) end\n";
    // Lua's == treats 1 and 1.0 as equal, so the integer kind of the hash needs its own check. An
    // octave count with a fraction, 1.5, is an error rather than being rounded.
    checks += "assert(math.type(_QLHash('x')) == 'integer')\n"
              "assert(not pcall(_QLSimplexFractal1D, 1, 1, 1, 1, 1.5, 0))\n";
    game_run g = run_game(checks);
    EXPECT_EQ(g.run.result.status, 0) << g.log << g.run.result.out;
}

void write_picture()
{
    // 4 x 2, indexed; entry 0 transparent. Rows: 0 1 2 3 / 1 1 0 0.
    png_fixture png;
    png.width = 4;
    png.height = 2;
    png.colour_type = 3;
    png.bit_depth = 8;
    png.samples = {0, 1, 2, 3, 1, 1, 0, 0};
    // Indexes 1, 2 and 3 are red, green and blue; the hit tests depend on which index sits at
    // which pixel.
    png.palette = {{{0, 0, 0}}, {{255, 0, 0}}, {{0, 255, 0}}, {{0, 0, 255}}};
    // One alpha value covers entry 0 alone; palette entries beyond the end of the alpha list are
    // opaque in PNG.
    png.trns_alpha = {0};
    write_png_file("pic.png", png);
}

// The picture with its image data stored in chunks of one row (5 bytes with
// the filter byte, the first also holding 7 bytes of headers), cut after its
// third chunk: the decoder starts, then runs out after the first row.
void write_cut_picture()
{
    png_fixture png;
    png.width = 4;
    png.height = 2;
    png.colour_type = 3;
    png.bit_depth = 8;
    png.samples = {0, 1, 2, 3, 1, 1, 0, 0};
    png.palette = {{{0, 0, 0}}, {{255, 0, 0}}, {{0, 255, 0}}, {{0, 0, 255}}};
    // Stored data keeps its full size of two 5-byte rows. Real compression would shrink it and
    // shift the point at which the cut falls.
    png.compression_level = 0;
    write_host_file("cut.png", png_cut_after_idat(png_with_idat_chunks(png_encode(png), 5), 3));
}

TEST(Bindings, ImagesThroughHandles)
{
    temp_dir dir;
    write_picture();
    write_cut_picture();
    // Hit tests read the pixel index: (3,0) holds index 3, solid until the colour key 3 removes
    // it, and (0,0) holds the transparent index 0, hit only with the mask off. The origin is cut
    // to 16 bits like a coordinate. A bad y raises an error after x has been stored, hence the
    // origin (3,-2). It is set back to (0,0) before drawing so that the blit lands on (10,20)
    // unshifted.
    game_run g = run_game(
        "local img = _QLImage('pic.png')\n"
        "assert(type(img) == 'userdata' and getmetatable(img).__name == 'QLImage')\n"
        "local w, h = _QLGetImageDims(img) assert(w == 4 and h == 2)\n"
        "local ox, oy = _QLGetImageOrigin(img) assert(ox == 0 and oy == 0)\n"
        "ox, oy = _QLGetImageOrigin(_QLImage('pic.png', 5)) assert(ox == 0 and oy == 0)\n"
        "local o = _QLImage('pic.png', 1, 2, 7, 9)\n"
        "ox, oy = _QLGetImageOrigin(o) assert(ox == 1 and oy == 2)\n"
        // The colour key makes index 3 (at column 3) transparent for masked hit tests.
        "local keyed = _QLImage('pic.png', 0, 0, 3)\n"
        "assert(_QLImageTestCollision(img, 3, 0, 0, true) == true)\n"
        "assert(_QLImageTestCollision(keyed, 3, 0, 0, true) == false)\n"
        "assert(_QLImageTestCollision(img, 0, 0, 0, false) == true)\n"
        "assert(_QLImageTestCollision(img, 0, 0, 0, true) == false)\n"
        "assert(_QL9SliceTestCollision(img, 1, 0, 0, true, 4, 2, 1, 1, 3, 1) == true)\n"
        "_QLSetImageOrigin(img, 70000, -2)\n"
        "ox, oy = _QLGetImageOrigin(img) assert(ox == 4464 and oy == -2)\n"
        "assert(not pcall(_QLSetImageOrigin, img, 3, 'y'))\n"
        "ox, oy = _QLGetImageOrigin(img) assert(ox == 3 and oy == -2)\n"
        "_QLSetImageOrigin(img, 0, 0)\n"
        "_QLDrawImage(img, 10, 20, 0)\n"
        "_QLDraw9Slice(img, 0, 0, 0, 8, 4, 1, 1, 3, 1)\n"
        "assert(_QLImage('missing.png') == nil)\n"
        "assert(_QLImage({}) == nil)\n"
        "assert(_QLImage('cut.png') == nil)\n");
    EXPECT_EQ(g.run.result.status, 0) << g.log;
    EXPECT_TRUE(contains(g.log, "lua_ql_create_image: unable to load image missing.png\n")) << g.log;
    EXPECT_TRUE(contains(g.log, "lua_ql_create_image: unable to load image (null)\n")) << g.log;
    // A file that fails after its header keeps its decoded rows in the
    // record, but is no image for a script.
    EXPECT_TRUE(contains(g.log, "image_load: Expected EOI, got ")) << g.log;
    EXPECT_TRUE(contains(g.log, "lua_ql_create_image: unable to load image cut.png\n")) << g.log;
    // Stops the test here, since front() on an empty vector is undefined.
    ASSERT_FALSE(g.calls.empty());
    EXPECT_EQ(g.calls.front(), "video.blit_image(10,20,0,0,0,4,2)");
    EXPECT_GT(g.calls.size(), 1u) << "the 9-slice draws its pieces";
}

// A font path that is no string (nor number) reaches the loader as no path,
// which fails as a file that cannot be opened; a number is a path in its
// text form.
TEST(Bindings, FontPathsThatAreNoStringsCannotBeOpened)
{
    temp_dir dir;
    game_run g = run_game(
        "assert(_QLFont({}) == nil)\n"
        "assert(_QLFont(nil) == nil)\n"
        "assert(_QLFont() == nil)\n"
        "assert(_QLFont(12) == nil)\n"
        "assert(_QLFont('none.fnt') == nil)\n");
    EXPECT_EQ(g.run.result.status, 0) << g.log;
    // Counts whole lines: the table, the nil and the missing argument each give one with (null),
    // while 12 and none.fnt are named in theirs.
    size_t null_lines = 0;
    for (const std::string &line : lines_of(g.log))
        null_lines += line == "create_font: Unable to open (null)";
    EXPECT_EQ(null_lines, 3u) << g.log;
    EXPECT_TRUE(contains(g.log, "create_font: Unable to open 12\n")) << g.log;
    EXPECT_TRUE(contains(g.log, "create_font: Unable to open none.fnt\n")) << g.log;
}

TEST(Bindings, MissingOrForeignHandlesGiveNeutralResults)
{
    temp_dir dir;
    write_picture();
    // A missing handle is a logged no-op, not a Lua error. _QLDraw9Slice(nil) has no further
    // arguments, so the handle must be tested before the others are read. After the release by
    // hand the userdata still exists but acts as an empty handle with dimensions 0 x 0.
    game_run g = run_game(
        "local w, h = _QLGetImageDims(nil) assert(w == 0 and h == 0)\n"
        "local x, y = _QLGetImageOrigin(io.stdout) assert(x == 0 and y == 0)\n"
        "assert(_QLImageTestCollision(nil, 0, 0, 0, true) == false)\n"
        "assert(_QL9SliceTestCollision('x', 0, 0, 0, true, 1, 1, 0, 0, 1, 1) == false)\n"
        "_QLDrawImage('a string', 0, 0, 0)\n"
        "_QLDraw9Slice(nil)\n"
        "_QLSetImageOrigin(nil, 1, 2)\n"
        // A release function given another kind of handle does nothing.
        "local img = _QLImage('pic.png')\n"
        "local release = getmetatable(img).__gc\n"
        "release(io.stdout) release('text')\n"
        "assert(io.type(io.stdout) == 'file')\n"
        // Releasing by hand and then collecting frees the image once.
        "release(img) release(img)\n"
        "w, h = _QLGetImageDims(img) assert(w == 0 and h == 0)\n"
        "img = nil collectgarbage() collectgarbage()\n");
    EXPECT_EQ(g.run.result.status, 0) << g.log;
    // The streamed front() is evaluated only when the expectation fails, and then the list has a
    // first element.
    EXPECT_TRUE(g.calls.empty()) << g.calls.front();
    for (const char *line : {"lua_ql_get_image_dims: invalid or missing image pointer\n",
                             "lua_ql_get_image_origin: invalid or missing image pointer\n",
                             "lua_ql_image_test_collision: invalid or missing image pointer\n",
                             "lua_ql_9slice_test_collision: invalid or missing image pointer\n",
                             "lua_ql_draw_image: invalid or missing image pointer\n",
                             "lua_ql_draw_9slice: invalid or missing image pointer\n",
                             "lua_ql_set_image_origin: invalid or missing image pointer\n"})
        EXPECT_TRUE(contains(g.log, line)) << line;
}

std::string page_png()
{
    // Two 4 x 4 glyphs side by side: bodies 255 with an outline ring of 127.
    png_fixture png;
    png.width = 8;
    png.height = 4;
    png.colour_type = 0;
    png.bit_depth = 8;
    // Samples go in row by row. In each 4 x 4 cell just the middle 2 x 2 pixels become 255; the
    // edge of the cell is 127.
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 8; x++)
            png.samples.push_back((x % 4 == 0 || x % 4 == 3 || y == 0 || y == 3) ? 127 : 255);
    return png_encode(png);
}

TEST(Bindings, GameFromAnArchiveDrawsImagesAndText)
{
    temp_dir dir;
    write_picture();
    bmfont_fixture font;
    font.line_height = 6;
    font.base = 4;
    font.pages = {"page.png"};
    // Glyph B starts at x 4, the second cell of the page made by page_png.
    font.chars = {{'A', 0, 0, 4, 4, 0, 0, 5, 0, 15}, {'B', 4, 0, 4, 4, 0, 0, 5, 0, 15}};
    // The font lists its page as page.png but the archive holds fonts/page.png, so the page has to
    // be found beside the font file. Width 65576 is 65536 + 40 and comes out as 40. Hit tests
    // count from the anchor (2,1): (-1,0) is pixel (1,1) with the solid index 1, and (-2,-1) is
    // pixel (0,0) with the transparent index 0.
    write_zip_file("GAME.QL", {{"main.lua",
                                "local pic = assert(_QLImage('art/pic.png', 2, 1))\n"
                                "local font = assert(_QLFont('fonts/small.fnt'))\n"
                                "assert(getmetatable(font).__name == 'QLFont')\n"
                                "assert(_QLGetImageDims(font) == 0)\n"
                                "local text = assert(_QLText('AB', font, 40, 2, 255, 255, 0, 0, 0, 128))\n"
                                "local tw, th = _QLGetImageDims(text)\n"
                                "assert(tw == 40 and th == 6, tw .. 'x' .. th)\n"
                                "assert(_QLText('AB', pic, 40, 0, 1, 1, 1, 0, 0, 0) == nil)\n"
                                // The width is cut to 16 bits; a missing font ends the
                                // call before the width is read.
                                "tw = _QLGetImageDims(_QLText('AB', font, 65576, 2, 1, 1, 1, 0, 0, 0))\n"
                                "assert(tw == 40, tw)\n"
                                "assert(_QLText('AB', nil, 'no width') == nil)\n"
                                "_QLClearScreen()\n"
                                "_QLDrawImage(pic, 100, 50, 0)\n"
                                "_QLDrawImage(text, 10, 10, 0)\n"
                                "assert(_QLImageTestCollision(pic, -1, 0, 0, true))\n"
                                "assert(not _QLImageTestCollision(pic, -2, -1, 0, true))\n"
                                "_QLQuit(0) _QLPumpEvent()\n"},
                               {"art/pic.png", read_host_file("pic.png")},
                               {"fonts/small.fnt", bmfont_encode(font)},
                               {"fonts/page.png", page_png()}});
    // With the loose copy gone, the picture can be loaded only from the archive.
    unlink("pic.png");
    engine_run run = run_engine({"quillamo", "-l"});
    std::string log = read_host_file("quillamo.log");
    EXPECT_EQ(run.result.status, 0) << log;
    std::vector<std::string> drawn;
    // rfind with start position 0 can match only at the beginning, which makes it a prefix test.
    for (const std::string &c : run.calls)
        if (c.rfind("video.clear", 0) == 0 || c.rfind("video.blit_image", 0) == 0)
            drawn.push_back(c);
    // The picture's anchor (2, 1) lands on (100, 50); the text image is 40 x 6.
    EXPECT_EQ(drawn, (std::vector<std::string>{"video.clear()", "video.blit_image(98,49,0,0,0,4,2)",
                                                "video.blit_image(10,10,0,0,0,40,6)"}));
    EXPECT_TRUE(contains(log, "lua_ql_text: invalid or missing font\n")) << log;
}

}  // namespace
