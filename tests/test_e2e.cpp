#include <gtest/gtest.h>

#include <cstdio>
#include <lua.hpp>
#include <spng.h>
#include <string>
#include <vector>

#include "png_writer.h"
#include "run_program.h"
#include "temp_dir.h"

namespace {

const std::string GAMES = std::string(QUILLAMO_SOURCE_DIR) + "/tests/games/";

bool contains(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

int count_in(const std::string &text, const std::string &part)
{
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        n++;
    return n;
}

// The program on the virtual clock, headless, in the current directory.
run_result run_headless(const std::vector<std::string> &args, std::vector<std::string> env)
{
    env.push_back("QUILLAMO_PC_CLOCK=virtual");
    env.push_back("QUILLAMO_PC_FRONT=headless");
    std::vector<std::string> argv = {QUILLAMO_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(QUILLAMO_BINARY, argv, env);
}

struct rgb_picture {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgb;
    std::array<uint8_t, 3> at(uint32_t x, uint32_t y) const
    {
        size_t i = (static_cast<size_t>(y) * width + x) * 3;
        return {rgb[i], rgb[i + 1], rgb[i + 2]};
    }
};

rgb_picture decode_png(const std::string &bytes)
{
    rgb_picture p;
    spng_ctx *ctx = spng_ctx_new(0);
    spng_set_png_buffer(ctx, bytes.data(), bytes.size());
    spng_ihdr ihdr;
    if (spng_get_ihdr(ctx, &ihdr) == 0) {
        size_t size = 0;
        spng_decoded_image_size(ctx, SPNG_FMT_RGB8, &size);
        p.rgb.resize(size);
        if (spng_decode_image(ctx, p.rgb.data(), size, SPNG_FMT_RGB8, 0) == 0) {
            p.width = ihdr.width;
            p.height = ihdr.height;
        }
    }
    spng_ctx_free(ctx);
    return p;
}

using colour = std::array<uint8_t, 3>;

TEST(EndToEnd, PictureDrawnByTheGameIsCapturedPixelForPixel)
{
    temp_dir dir;
    run_result r = run_headless({GAMES + "picture"},
                                {"QUILLAMO_PC_CAPTURE=" + dir.path, "QUILLAMO_PC_CAPTURE_AT=5"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    rgb_picture p = decode_png(read_host_file("frame-00005.png"));
    ASSERT_EQ(p.width, 320u);
    ASSERT_EQ(p.height, 200u);
    const colour blue{0, 0, 170}, red{255, 0, 0}, green{0, 255, 0}, white{255, 255, 255},
        yellow{255, 255, 85};
    EXPECT_EQ(p.at(0, 10), red);
    EXPECT_EQ(p.at(319, 10), red);
    EXPECT_EQ(p.at(160, 11), blue);  // the clear uses the overscan colour
    EXPECT_EQ(p.at(10, 20), green);
    EXPECT_EQ(p.at(19, 20), green);
    EXPECT_EQ(p.at(20, 20), blue);
    EXPECT_EQ(p.at(300, 199), white);
    // The short diagonal from (0, 0) to (3, 1).
    EXPECT_EQ(p.at(0, 0), yellow);
    EXPECT_EQ(p.at(1, 0), yellow);
    EXPECT_EQ(p.at(2, 1), yellow);
    EXPECT_EQ(p.at(3, 1), yellow);
    EXPECT_EQ(p.at(2, 0), blue);
}

TEST(EndToEnd, CapturesAreTheSameOnEveryRun)
{
    temp_dir dir;
    std::vector<std::string> env = {"QUILLAMO_PC_CAPTURE=" + dir.path, "QUILLAMO_PC_CAPTURE_AT=3,8"};
    ASSERT_EQ(run_headless({GAMES + "picture"}, env).status, 0);
    std::string first = read_host_file("frame-00008.png");
    ASSERT_FALSE(first.empty());
    ASSERT_EQ(run_headless({GAMES + "picture"}, env).status, 0);
    EXPECT_EQ(read_host_file("frame-00008.png"), first);
    EXPECT_FALSE(read_host_file("frame-00003.png").empty());
}

TEST(EndToEnd, KeyPressFromTheInputScriptQuitsWithTheGamesStatus)
{
    temp_dir dir;
    write_host_file("input.txt",
                    "# a click, then q pressed and released\n"
                    "3 mouse 100 50 1\n"
                    "4 mouse 100 50 0\n"
                    "6 key 10 90\n");
    run_result r = run_headless({"-l", GAMES + "keyquit"}, {"QUILLAMO_PC_INPUT=input.txt"});
    EXPECT_EQ(r.status, 7) << r.out << r.err;
    EXPECT_TRUE(contains(read_host_file("quillamo.log"), "click 1 at 100,50 button 1\n"));
}

TEST(EndToEnd, FatalThreadErrorLeavesTextModeAndPrintsTheReport)
{
    temp_dir dir;
    run_result r = run_headless({GAMES + "crash"}, {"QUILLAMO_PC_AUDIT=audit.txt"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.out, "Unhandled script error!")) << r.out;
    EXPECT_TRUE(contains(r.out, "the machine room is on fire")) << r.out;
    std::string audit = read_host_file("audit.txt");
    EXPECT_TRUE(contains(audit, "video_mode=03\n")) << audit;
    EXPECT_TRUE(contains(audit, "vector8=bios\n")) << audit;
    EXPECT_TRUE(contains(audit, "vector9=bios\n")) << audit;
    EXPECT_TRUE(contains(audit, "speaker=off\n")) << audit;
    EXPECT_TRUE(contains(audit, "opl_early_writes=0\n")) << audit;
}

TEST(EndToEnd, LogHoldsTheFourTimingLines)
{
    temp_dir dir;
    run_result r = run_headless({"--log", GAMES + "picture"}, {});
    EXPECT_EQ(r.status, 0);
    std::string log = read_host_file("quillamo.log");
    for (const char *line : {"\nLast frame times: ", "\nLast FB draw times: ", "\nLast FB copy times: ",
                             "\nLast flip times: "})
        EXPECT_TRUE(contains(log, line)) << line;
}

TEST(EndToEnd, PowerOffEndsARunningGame)
{
    temp_dir dir;
    run_result r = run_headless({GAMES + "keyquit"}, {"QUILLAMO_PC_POWER_OFF=30"});
    EXPECT_EQ(r.status, 124);
}

// A solid PNG of one colour, for the games that draw images.
std::string solid_png(uint32_t width, uint32_t height, colour c)
{
    png_fixture png;
    png.width = width;
    png.height = height;
    png.colour_type = 3;
    png.palette = {c};
    png.samples.assign(static_cast<size_t>(width) * height, 0);
    return png_encode(png);
}

// The numbers that follow `prefix` in the log's lines, in order.
std::vector<long> logged_numbers(const std::string &log, const std::string &prefix)
{
    std::vector<long> out;
    for (const std::string &line : lines_of(log))
        if (line.rfind(prefix, 0) == 0)
            out.push_back(std::stol(line.substr(prefix.size())));
    return out;
}

TEST(EndToEnd, ThreadSleepsOnTheVirtualClockAndQuits)
{
    temp_dir dir;
    run_result r = run_headless({"-l", GAMES + "sleeper"}, {"QUILLAMO_PC_POWER_OFF=200"});
    EXPECT_EQ(r.status, 3) << r.out << r.err;
    std::string log = read_host_file("quillamo.log");
    std::vector<long> slept = logged_numbers(log, "woke after ");
    ASSERT_EQ(slept.size(), 1u) << log;
    // A sleep ends in the first frame at or after its wake time; a frame
    // lasts one retrace, about 14.3 ms.
    EXPECT_GE(slept[0], 500);
    EXPECT_LE(slept[0], 515);
}

TEST(EndToEnd, ClickStartsAVerbWhoseGrabHidesTheMouseSprite)
{
    temp_dir dir;
    const colour white{255, 255, 255}, blue{0, 0, 170};
    write_host_file("cursor.png", solid_png(4, 4, white));
    write_host_file("input.txt",
                    "# the mouse driver's reset centres the pointer: moved after it\n"
                    "5 mouse 100 50 0\n"
                    "10 mouse 100 50 1\n"
                    "12 mouse 100 50 0\n");
    run_result r = run_headless({"-l", GAMES + "verbclick", dir.path},
                                {"QUILLAMO_PC_INPUT=input.txt", "QUILLAMO_PC_CAPTURE=" + dir.path,
                                 "QUILLAMO_PC_CAPTURE_AT=8,20,50", "QUILLAMO_PC_POWER_OFF=200"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    std::string log = read_host_file("quillamo.log");
    EXPECT_TRUE(contains(log, "click at 100,50 in frame")) << log;
    EXPECT_TRUE(contains(log, "verb wait here started in frame")) << log;
    EXPECT_TRUE(contains(log, ", grabbed true\n")) << log;
    EXPECT_TRUE(contains(log, "verb ended in frame")) << log;
    // Before the click and after the verb the sprite is drawn at the
    // pointer; while the verb runs the screen there is the clear colour.
    rgb_picture before = decode_png(read_host_file("frame-00008.png"));
    rgb_picture during = decode_png(read_host_file("frame-00020.png"));
    rgb_picture after = decode_png(read_host_file("frame-00050.png"));
    ASSERT_EQ(before.width, 320u);
    ASSERT_EQ(during.width, 320u);
    ASSERT_EQ(after.width, 320u);
    EXPECT_EQ(before.at(101, 51), white);
    EXPECT_EQ(before.at(104, 51), blue);
    EXPECT_EQ(during.at(101, 51), blue);
    EXPECT_EQ(after.at(101, 51), white);
}

TEST(EndToEnd, TalkSkipWithDotAndFastForwardWithEscapeFromTheInputScript)
{
    temp_dir dir;
    // "." (scan code 34) pressed and released at retrace 10, Escape (01) at 20.
    write_host_file("input.txt",
                    "10 key 34 b4\n"
                    "20 key 01 81\n");
    run_result r = run_headless({"-l", GAMES + "skipkeys"}, {"QUILLAMO_PC_INPUT=input.txt", "QUILLAMO_PC_POWER_OFF=300"});
    EXPECT_EQ(r.status, 5) << r.out << r.err;
    std::string log = read_host_file("quillamo.log");
    EXPECT_TRUE(contains(log, "story starts, grabbed true\n")) << log;
    std::vector<long> skips = logged_numbers(log, "talk skip at ");
    std::vector<long> forwards = logged_numbers(log, "fast-forward at ");
    std::vector<long> woke = logged_numbers(log, "story woke at ");
    ASSERT_EQ(skips.size(), 1u) << log;
    ASSERT_EQ(forwards.size(), 1u) << log;
    ASSERT_EQ(woke.size(), 1u) << log;
    EXPECT_LT(skips[0], forwards[0]);
    // Woken by the fast-forward in the next frame, long before its ten seconds.
    EXPECT_GT(woke[0], forwards[0]);
    EXPECT_LE(woke[0], forwards[0] + 30);
    EXPECT_TRUE(contains(log, "fast-forward true\n")) << log;
    // The grabbed keys never reach the game's consumer.
    EXPECT_FALSE(contains(log, "the game got")) << log;
}

TEST(EndToEnd, CapturedFrameShowsTheRenderOrder)
{
    temp_dir dir;
    const colour green{0, 170, 0}, red{170, 0, 0}, blue{0, 0, 170}, white{255, 255, 255},
        yellow{255, 255, 85}, outline{255, 85, 85}, black{0, 0, 0};
    write_host_file("bg.png", solid_png(40, 40, green));
    write_host_file("sprite.png", solid_png(20, 20, red));
    write_host_file("global.png", solid_png(30, 30, blue));
    write_host_file("cursor.png", solid_png(4, 4, white));
    write_host_file("input.txt", "5 mouse 50 50 0\n");
    run_result r = run_headless({GAMES + "renderorder", dir.path},
                                {"QUILLAMO_PC_INPUT=input.txt", "QUILLAMO_PC_CAPTURE=" + dir.path,
                                 "QUILLAMO_PC_CAPTURE_AT=20", "QUILLAMO_PC_POWER_OFF=200"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    rgb_picture p = decode_png(read_host_file("frame-00020.png"));
    ASSERT_EQ(p.width, 320u);
    EXPECT_EQ(p.at(10, 22), yellow);  // the render-frame callback's line...
    EXPECT_EQ(p.at(30, 22), green);   // ...lies under the room's background
    EXPECT_EQ(p.at(35, 35), red);     // the sprite (z 1) over the background (z 0)
    EXPECT_EQ(p.at(25, 50), outline); // the walk-box outline over the room
    EXPECT_EQ(p.at(35, 45), outline);
    EXPECT_EQ(p.at(50, 45), blue);    // the global list over the outline
    EXPECT_EQ(p.at(45, 42), blue);    // and over the sprite
    EXPECT_EQ(p.at(51, 51), white);   // the mouse sprite over everything
    EXPECT_EQ(p.at(75, 75), black);   // the clear colour
    EXPECT_EQ(p.at(100, 60), outline);
}

TEST(EndToEnd, FailingThreadsAreReportedOnTheErrorLogAndTheGameGoesOn)
{
    temp_dir dir;
    run_result r = run_headless({GAMES + "threadfail"}, {"QUILLAMO_PC_POWER_OFF=200"});
    EXPECT_EQ(r.status, 4) << r.out << r.err;
    EXPECT_EQ(count_in(r.out, "Unhandled script error!\nPlease send this info"), 2) << r.out;
    EXPECT_TRUE(contains(r.out, "Error: main.lua:7: bad 100% thing\nstack traceback:\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "QLWatchdog(): woof! woooooff!!! @main.lua:")) << r.out;
    EXPECT_TRUE(contains(r.out, "ok ran on; bad false, spin false\n")) << r.out;
}

// An input-script line that types text on COM1's terminal at a retrace.
std::string typed_on_com1(int retrace, const std::string &text)
{
    std::string line = std::to_string(retrace) + " com1";
    char hex[4];
    for (unsigned char c : text) {
        snprintf(hex, sizeof hex, " %02x", c);
        line += hex;
    }
    return line + "\n";
}

TEST(EndToEnd, DebugConsoleOnCom1RunsWhatTheTerminalTypes)
{
    temp_dir dir;
    write_host_file("input.txt", typed_on_com1(10, "\n") + typed_on_com1(30, "1 + 1\n") +
                                     typed_on_com1(50, "1, 'a'\n") + typed_on_com1(70, "x = answer\n") +
                                     typed_on_com1(90, "\n") + typed_on_com1(110, "print(x)\n") +
                                     typed_on_com1(130, "a = 1\nprint(a)\n") +
                                     typed_on_com1(150, "error('boom')\n") +
                                     typed_on_com1(170, "_QLQuit(3)\n"));
    run_result r = run_headless({"-l", GAMES + "console"},
                                {"QUILLAMO_PC_INPUT=input.txt", "QUILLAMO_PC_COM1_PEER=terminal",
                                 "QUILLAMO_PC_COM1_RECEIVED=received.bin",
                                 "QUILLAMO_PC_POWER_OFF=400"});
    EXPECT_EQ(r.status, 3) << r.out << r.err;
    std::string got = read_host_file("received.bin");
    const std::string before_error = "┈┅━┥ Quillamo v1.0.0 - Console ┝━┅┈\n" LUA_COPYRIGHT "\n\n>> "
                                     "2\n>> "
                                     "1\t\"a\"\n>> "
                                     " ... > "
                                     ">> "
                                     "42\n>> "
                                     "1\n>> "
                                     "quillamo: stdin:1: boom\nstack traceback:\n";
    EXPECT_EQ(got.substr(0, before_error.size()), before_error) << got;
    const std::string end = "\n>> >> ";  // after the traceback, and after the quit
    ASSERT_GE(got.size(), before_error.size() + end.size()) << got;
    EXPECT_EQ(got.substr(got.size() - end.size()), end) << got;
    std::string log = read_host_file("quillamo.log");
    EXPECT_TRUE(contains(log, "serial_open_device: listening on UART COM1\n")) << log;
    EXPECT_TRUE(contains(log, "repl_update: console activated!\n")) << log;
    EXPECT_TRUE(contains(log, "line_buffer: 1 + 1\n")) << log;
}

TEST(EndToEnd, TypingOnAPortWithoutATerminalIsRefused)
{
    temp_dir dir;
    write_host_file("input.txt", typed_on_com1(5, "\n"));
    run_result r = run_headless({GAMES + "console"}, {"QUILLAMO_PC_INPUT=input.txt"});
    EXPECT_EQ(r.status, 125);
    EXPECT_TRUE(contains(r.err, "input script input.txt: line 1: COM1 has no terminal")) << r.err;
}

}  // namespace
