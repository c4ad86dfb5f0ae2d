#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <dirent.h>
#include <lua.hpp>
#include <spng.h>
#include <string>
#include <vector>

#include "lua_cases.h"
#include "png_writer.h"
#include "rad_writer.h"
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

// The background of the walking game: green on the room's left half, blue on
// its right half, so that the scroll shows where the two meet.
std::string halves_png(uint32_t width, uint32_t height, colour left, colour right)
{
    png_fixture png;
    png.width = width;
    png.height = height;
    png.colour_type = 3;
    png.palette = {left, right};
    for (uint32_t y = 0; y < height; y++)
        for (uint32_t x = 0; x < width; x++)
            png.samples.push_back(x < width / 2 ? 0 : 1);
    return png_encode(png);
}

// How many pixels of the rectangle (x0, y0) to (x1, y1), inclusive, have the colour.
int count_colour(const rgb_picture &p, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1, colour c)
{
    int n = 0;
    for (uint32_t y = y0; y <= y1; y++)
        for (uint32_t x = x0; x <= x1; x++)
            n += p.at(x, y) == c ? 1 : 0;
    return n;
}

TEST(EndToEnd, ActorWalksToAClickWithTheCameraFollowingAndSaysALine)
{
    temp_dir dir;
    const colour green{0, 170, 0}, blue{0, 0, 170}, red{255, 0, 0}, white{255, 255, 255};
    write_host_file("bg.png", halves_png(640, 200, green, blue));
    write_host_file("hero.png", solid_png(8, 16, red));
    for (const auto &[name, bytes] : lua_font_files())
        write_host_file(name, bytes);
    // A click at screen (300, 140): room (300, 140) while the camera is at
    // the room's left limit, in the second walk box.
    write_host_file("input.txt",
                    "5 mouse 300 140 0\n"
                    "8 mouse 300 140 1\n"
                    "10 mouse 300 140 0\n");
    run_result r = run_headless({"-l", GAMES + "walktalk", dir.path},
                                {"QUILLAMO_PC_INPUT=input.txt", "QUILLAMO_PC_CAPTURE=" + dir.path,
                                 "QUILLAMO_PC_CAPTURE_AT=6,300", "QUILLAMO_PC_POWER_OFF=700"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    std::string log = read_host_file("quillamo.log");
    EXPECT_TRUE(contains(log, "click at 300,140: room 300,140 in frame")) << log;
    EXPECT_TRUE(contains(log, "QLActorUpdateWalk: (0, 0) (300, 140) true\n")) << log;
    EXPECT_TRUE(contains(log, "arrived at 300,140 in box 2, camera 300,100 in frame ")) << log;
    std::vector<long> arrived, ended;
    for (const std::string &line : lines_of(log)) {
        size_t at = line.find(" in frame ");
        if (line.rfind("arrived at ", 0) == 0 && at != std::string::npos)
            arrived.push_back(std::stol(line.substr(at + 10)));
        if (line.rfind("speech ended in frame ", 0) == 0)
            ended.push_back(std::stol(line.substr(22)));
    }
    ASSERT_EQ(arrived.size(), 1u) << log;
    ASSERT_EQ(ended.size(), 1u) << log;
    // Frame 300 is captured while the hero stands at his destination and talks.
    EXPECT_LT(arrived[0], 290) << log;
    EXPECT_GT(ended[0], 310) << log;

    rgb_picture before = decode_png(read_host_file("frame-00006.png"));
    rgb_picture talking = decode_png(read_host_file("frame-00300.png"));
    ASSERT_EQ(before.width, 320u);
    ASSERT_EQ(talking.width, 320u);
    // Before the click: the room from its left edge, the hero at (100, 150)
    // (8 x 16, anchored at his feet), no speech.
    EXPECT_EQ(before.at(200, 50), green);
    EXPECT_EQ(before.at(319, 50), green);
    EXPECT_EQ(count_colour(before, 96, 134, 103, 149, red), 8 * 16);
    EXPECT_EQ(count_colour(before, 0, 0, 319, 199, white), 0);
    // Talking: the camera followed him to room x 300, so the middle of the
    // room (x 320) is at screen x 180, and he stands in the screen's middle.
    EXPECT_EQ(talking.at(179, 50), green);
    EXPECT_EQ(talking.at(180, 50), blue);
    EXPECT_EQ(count_colour(talking, 156, 124, 163, 139, red), 8 * 16);
    EXPECT_EQ(count_colour(talking, 0, 0, 319, 199, red), 8 * 16);
    // The speech: five glyphs centred above him, their bottom 20 pixels
    // above his feet, and nowhere else.
    const int speech = count_colour(talking, 60, 112, 259, 119, white);
    EXPECT_GE(speech, 5 * 16);
    EXPECT_EQ(count_colour(talking, 0, 0, 319, 199, white), speech);
    EXPECT_GT(count_colour(talking, 140, 112, 159, 119, white), 0);
    EXPECT_GT(count_colour(talking, 161, 112, 180, 119, white), 0);
}

// ---- The machine's sound, recorded with QUILLAMO_PC_SOUND ----------------------

struct recorded_sound {
    bool ok = false;
    std::vector<int> left, right;  // 49,716 frames a second
};

uint32_t sound_le32(const std::string &b, size_t at)
{
    uint32_t v = 0;
    for (size_t i = 0; i < 4; i++)
        v |= static_cast<uint32_t>(static_cast<uint8_t>(b[at + i])) << (8 * i);
    return v;
}

// The machine's recording: 16-bit stereo PCM at 49,716 Hz with sizes that
// match the file.
recorded_sound read_sound(const std::string &bytes)
{
    recorded_sound s;
    if (bytes.size() < 44 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 8, "WAVEfmt ") != 0 ||
        sound_le32(bytes, 20) != (2u << 16 | 1u) || sound_le32(bytes, 24) != 49716 ||
        sound_le32(bytes, 32) != (16u << 16 | 4u) || bytes.compare(36, 4, "data") != 0 ||
        sound_le32(bytes, 40) != bytes.size() - 44)
        return s;
    for (size_t at = 44; at + 4 <= bytes.size(); at += 4) {
        auto sample = [&](size_t i) {
            return static_cast<int>(static_cast<int16_t>(static_cast<uint8_t>(bytes[i]) |
                                                         static_cast<uint8_t>(bytes[i + 1]) << 8));
        };
        s.left.push_back(sample(at));
        s.right.push_back(sample(at + 2));
    }
    s.ok = true;
    return s;
}

// The pitch over [from, to) by its rising zero crossings.
double pitch_of(const std::vector<int> &x, size_t from, size_t to)
{
    std::vector<double> at;
    for (size_t i = from + 1; i < std::min(to, x.size()); i++)
        if (x[i - 1] < 0 && x[i] >= 0)
            at.push_back(static_cast<double>(i - 1) + x[i - 1] / static_cast<double>(x[i - 1] - x[i]));
    if (at.size() < 2)
        return 0;
    return static_cast<double>(at.size() - 1) / (at.back() - at.front()) * 49716;
}

bool all_silent(const std::vector<int> &x, size_t from, size_t to)
{
    for (size_t i = from; i < std::min(to, x.size()); i++)
        if (x[i] != 0)
            return false;
    return true;
}

size_t frame_at_ms(double ms)
{
    return static_cast<size_t>(ms * 49.716);
}

TEST(EndToEnd, SpeakerToneOf440HzIsInTheRecordingAt440Hz)
{
    temp_dir dir;
    write_host_file("main.lua",
                    "QLOnEvent('start', function()\n"
                    "    QLStartThread('tone', function()\n"
                    "        QLSleep(100)\n"
                    "        QLLog('tone at %d', QLGetMillis())\n"
                    "        _QLPCSpeakerTone(440)\n"
                    "        QLSleep(500)\n"
                    "        _QLPCSpeakerStop()\n"
                    "        QLLog('stop at %d', QLGetMillis())\n"
                    "        QLSleep(200)\n"
                    "        QLQuit(0)\n"
                    "    end)\n"
                    "end)\n");
    run_result r = run_headless({"-l", dir.path}, {"QUILLAMO_PC_SOUND=sound.wav",
                                                  "QUILLAMO_PC_POWER_OFF=200"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::string log = read_host_file("quillamo.log");
    std::vector<long> on = logged_numbers(log, "tone at "), off = logged_numbers(log, "stop at ");
    ASSERT_EQ(on.size(), 1u) << log;
    ASSERT_EQ(off.size(), 1u) << log;
    recorded_sound s = read_sound(read_host_file("sound.wav"));
    ASSERT_TRUE(s.ok);
    // The engine's clock starts a little after the machine's: the tone lies
    // within [on, off] of the engine's milliseconds, give or take a frame.
    size_t from = frame_at_ms(on[0] + 30.0), to = frame_at_ms(off[0] - 10.0);
    ASSERT_LT(from, to);
    EXPECT_NEAR(pitch_of(s.left, from, to), 440.0, 440.0 * 0.002);
    EXPECT_EQ(s.left, s.right);
    EXPECT_TRUE(all_silent(s.left, 0, frame_at_ms(on[0] - 20.0)));
    // The speaker's sound fades away through the output filter after the stop.
    EXPECT_LT(std::abs(s.left.back()), 50);
}

TEST(EndToEnd, RunWithoutSoundRecordsSilence)
{
    temp_dir dir;
    run_result r = run_headless({GAMES + "sleeper"}, {"QUILLAMO_PC_SOUND=sound.wav",
                                                     "QUILLAMO_PC_POWER_OFF=200"});
    ASSERT_EQ(r.status, 3) << r.out << r.err;
    recorded_sound s = read_sound(read_host_file("sound.wav"));
    ASSERT_TRUE(s.ok);
    // The whole run: half a second of sleep and the start-up around it.
    EXPECT_GT(s.left.size(), frame_at_ms(500));
    EXPECT_LT(s.left.size(), frame_at_ms(1000));
    EXPECT_TRUE(all_silent(s.left, 0, s.left.size()));
    EXPECT_TRUE(all_silent(s.right, 0, s.right.size()));
}

// Machine time (microseconds) of every OPL key-on in the port trace: a data
// write to B0-B8 of either bank with bit 5 set.
std::vector<long> key_on_times(const std::string &trace)
{
    std::vector<long> times;
    unsigned index[2] = {0, 0};
    for (const std::string &line : lines_of(trace)) {
        long t = 0;
        unsigned port = 0, value = 0;
        if (sscanf(line.c_str(), "%ld %x %x", &t, &port, &value) != 3)
            continue;
        if (port == 0x388 || port == 0x38a)
            index[port == 0x38a] = value;
        else if ((port == 0x389 || port == 0x38b) && index[port == 0x38b] >= 0xb0 &&
                 index[port == 0x38b] <= 0xb8 && (value & 0x20))
            times.push_back(t);
    }
    return times;
}

TEST(EndToEnd, OneNoteTuneSoundsAtTheNotesPitchFromItsKeyOn)
{
    temp_dir dir;
    // One instrument: a carrier alone (additive connection, the modulator
    // never attacks), held while the key is on; note 9 (F-number 0x241) of
    // octave 4 on channel 0 at line 0.
    rad_writer_tune tune = rad_minimal_tune();
    rad_writer_instrument &inst = tune.instruments[0];
    inst.algorithm = 1;
    inst.operators[0] = {0x21, 0x3f, 0x00, 0x0f, 0x00};
    inst.operators[1] = {0x21, 0x00, 0xf0, 0x0f, 0x00};
    tune.patterns[0] = {0, rad_pack_lines({{0, {rad_note(0, 9, 4, 1)}}})};
    write_host_file("tune.rad", rad_write(tune));
    write_host_file("main.lua",
                    "QLOnEvent('start', function()\n"
                    "    QLStartThread('music', function()\n"
                    "        QLSleep(100)\n"
                    "        QLLog('loaded %s', tostring(_QLRadLoad('tune.rad')))\n"
                    "        _QLRadPlay()\n"
                    "        QLSleep(400)\n"
                    "        QLQuit(0)\n"
                    "    end)\n"
                    "end)\n");
    run_result r = run_headless({"-l", dir.path}, {"QUILLAMO_PC_SOUND=sound.wav",
                                                  "QUILLAMO_PC_TRACE=trace.txt",
                                                  "QUILLAMO_PC_POWER_OFF=200"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_TRUE(contains(read_host_file("quillamo.log"), "loaded true\n"));
    std::vector<long> keys = key_on_times(read_host_file("trace.txt"));
    ASSERT_FALSE(keys.empty());
    recorded_sound s = read_sound(read_host_file("sound.wav"));
    ASSERT_TRUE(s.ok);
    // Frame k covers machine time [k, k + 1) / 49,716 s: silent up to the
    // key-on, sounding from the frame after.
    size_t key_frame = static_cast<size_t>(keys[0] * 49716LL / 1000000);
    EXPECT_TRUE(all_silent(s.left, 0, key_frame));
    EXPECT_FALSE(all_silent(s.left, key_frame, key_frame + 3));
    double expected = 0x241 * 49716.0 / 65536;
    EXPECT_NEAR(pitch_of(s.left, key_frame, key_frame + frame_at_ms(300)), expected, expected * 0.001);
    EXPECT_EQ(s.left, s.right);

    // The same run again gives the same recording, byte for byte.
    std::string first = read_host_file("sound.wav");
    ASSERT_EQ(run_headless({"-l", dir.path}, {"QUILLAMO_PC_SOUND=again.wav",
                                              "QUILLAMO_PC_POWER_OFF=200"})
                  .status,
              0);
    EXPECT_EQ(read_host_file("again.wav"), first);
}

// The OPL register stream of a port trace, as "RRR=VV": an index write to
// 0388 or 038A picks the register of that bank, a data write to 0389 or 038B
// writes it.
std::vector<std::string> opl_writes_of_trace(const std::string &trace)
{
    std::vector<std::string> writes;
    unsigned index[2] = {0, 0};
    for (const std::string &line : lines_of(trace)) {
        long t = 0;
        unsigned port = 0, value = 0;
        if (sscanf(line.c_str(), "%ld %x %x", &t, &port, &value) != 3)
            continue;
        if (port == 0x388 || port == 0x38a) {
            index[port == 0x38a] = value;
        } else if (port == 0x389 || port == 0x38b) {
            char text[16];
            snprintf(text, sizeof text, "%03X=%02X", index[port == 0x38b] | (port == 0x38b ? 0x100u : 0u), value);
            writes.push_back(text);
        }
    }
    return writes;
}

// Where `part` stands in `all`, or -1.
long find_run(const std::vector<std::string> &all, const std::vector<std::string> &part)
{
    auto at = std::search(all.begin(), all.end(), part.begin(), part.end());
    return at == all.end() ? -1 : static_cast<long>(at - all.begin());
}

// The port writes of a trace, as "PPPP VV".
std::vector<std::string> port_writes_of_trace(const std::string &trace, const std::vector<unsigned> &ports)
{
    std::vector<std::string> writes;
    for (const std::string &line : lines_of(trace)) {
        long t = 0;
        unsigned port = 0, value = 0;
        if (sscanf(line.c_str(), "%ld %x %x", &t, &port, &value) != 3)
            continue;
        if (std::find(ports.begin(), ports.end(), port) == ports.end())
            continue;
        char text[16];
        snprintf(text, sizeof text, "%04x %02x", port, value);
        writes.push_back(text);
    }
    return writes;
}

// A tune loaded and started by the top level of "main.lua", before the OPL
// driver has started: once the music tick runs, the chip gets the replay's
// reset and then exactly the 28 writes of the first line, through the ports
// of both banks.
TEST(EndToEnd, TuneStartedAtTheTopLevelWritesTheResetAndItsFirstLineToTheChip)
{
    temp_dir dir;
    write_host_file("tune.rad", rad_write(rad_minimal_tune()));
    write_host_file("main.lua",
                    "QLLog('loaded %s', tostring(QLRadLoad('tune.rad')))\n"
                    "QLRadPlay()\n"
                    "QLOnEvent('start', function()\n"
                    "    QLStartThread('quit', function() QLSleep(300) QLQuit(0) end)\n"
                    "end)\n");
    run_result r = run_headless({"-l", dir.path}, {"QUILLAMO_PC_TRACE=trace.txt", "QUILLAMO_PC_POWER_OFF=200"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_TRUE(contains(read_host_file("quillamo.log"), "loaded true\n"));
    std::vector<std::string> writes = opl_writes_of_trace(read_host_file("trace.txt"));
    std::vector<std::string> first_tick = rad_reset_writes();
    for (const auto &part : {rad_minimal_instrument_writes(), rad_minimal_note_writes()})
        first_tick.insert(first_tick.end(), part.begin(), part.end());
    ASSERT_EQ(first_tick.size(), 433u + 28u);
    long at = find_run(writes, first_tick);
    ASSERT_GE(at, 0) << "the reset and the first line are not in the trace";
    // Both banks were reached through their own ports.
    EXPECT_EQ(writes[static_cast<size_t>(at) + 1], "120=00");
    EXPECT_EQ(writes[static_cast<size_t>(at) + 432], "105=01");
    EXPECT_EQ(writes[static_cast<size_t>(at) + 460], "0B3=31");
}

// A tone and a divisor sequence on the PC speaker: the timer's channel 2 gets
// each divisor low byte first, and port 0x61 opens the gate and the speaker
// for the sound and closes both at its end.
TEST(EndToEnd, SpeakerToneAndDivisorSequenceProgramTheTimerAndThePort)
{
    temp_dir dir;
    write_host_file("main.lua",
                    "QLOnEvent('start', function()\n"
                    "    QLStartThread('sound', function()\n"
                    "        QLPCSpeakerPlayTone(440)\n"
                    "        QLSleep(50)\n"
                    "        QLPCSpeakerStop()\n"
                    "        QLSleep(50)\n"
                    "        QLPCSpeakerPlayData(QLPCSpeakerData({1000, 2000, 65535}, 140))\n"
                    "        QLSleep(200)\n"
                    "        QLQuit(0)\n"
                    "    end)\n"
                    "end)\n");
    run_result r = run_headless({dir.path}, {"QUILLAMO_PC_TRACE=trace.txt", "QUILLAMO_PC_POWER_OFF=300"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::vector<std::string> w = port_writes_of_trace(read_host_file("trace.txt"), {0x42, 0x43});
    // 1,193,180 / 440 = 2711 = 0x0A97; then 1000 = 0x03E8 and 2000 = 0x07D0.
    long tone = find_run(w, {"0042 97", "0042 0a"});
    long first = find_run(w, {"0042 e8", "0042 03"});
    long second = find_run(w, {"0042 d0", "0042 07"});
    ASSERT_GE(tone, 0);
    ASSERT_GT(first, tone);
    ASSERT_GT(second, first);
    EXPECT_EQ(w[static_cast<size_t>(tone) - 1].substr(0, 4), "0043");
    std::vector<std::string> gate = port_writes_of_trace(read_host_file("trace.txt"), {0x61});
    int opened = 0, closed = 0;
    for (const std::string &g : gate) {
        unsigned v = static_cast<unsigned>(std::stoul(g.substr(5), nullptr, 16));
        opened += (v & 3) == 3;
        closed += (v & 3) == 0;
    }
    EXPECT_GE(opened, 2) << "the tone and the sequence each open the speaker";
    EXPECT_GE(closed, 2) << "the stop and the sequence's end each close it";
}

// The names in a directory, sorted, without "." and "..".
std::vector<std::string> files_in(const std::string &path)
{
    std::vector<std::string> out;
    if (DIR *d = opendir(path.c_str())) {
        while (dirent *e = readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..")
                out.push_back(name);
        }
        closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
}

TEST(EndToEnd, SaveAndLoadThroughAResetOfTheProgram)
{
    temp_dir dir;
    run_result r = run_headless({"-l", GAMES + "savegame"}, {"QUILLAMO_PC_POWER_OFF=400"});
    std::string log = read_host_file("quillamo.log");
    EXPECT_EQ(r.status, 0) << r.out << r.err << log;
    EXPECT_TRUE(contains(log, "QLSaveStateToFile: writing state - slot: 2, path: SAVE.002, name: e2e\n")) << log;
    EXPECT_TRUE(contains(log, "QLLoadState: loading state - slot: 2, path: SAVE.002\n")) << log;
    EXPECT_EQ(count_in(log, "script_reset(): Resetting Quillamo state!"), 1) << log;
    EXPECT_TRUE(contains(log, "load handler: score 42\n")) << log;
    EXPECT_TRUE(contains(log, "after the load: score 42, hero at 123,45\n")) << log;
    // The save lies in the current directory, the write directory; nothing
    // else is left beside it, and the game's own directory is untouched.
    const std::string save = read_host_file("SAVE.002");
    EXPECT_EQ(save.substr(0, 23), std::string("QUILLAMO\x02\x00QLVR\x05\x00\x00\x00" "1.0.0", 23));
    EXPECT_EQ(files_in("."), (std::vector<std::string>{"SAVE.002", "quillamo.log"}));
    EXPECT_EQ(files_in(GAMES + "savegame"), (std::vector<std::string>{"main.lua"}));
}

// The colour the capture shows for an 8-bit colour: the DAC holds 6 bits a
// channel, each rounded to the nearest step and widened back.
colour dac(int r, int g, int b)
{
    auto widen = [](int c) {
        int six = (c * 63 + 127) / 255;
        return static_cast<uint8_t>((six * 255 + 31) / 63);
    };
    return {widen(r), widen(g), widen(b)};
}

// The leftmost column in x0..x1, y0..y1 showing the colour; -1 for none.
int leftmost(const rgb_picture &p, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1, colour c)
{
    for (uint32_t x = x0; x <= x1; x++)
        for (uint32_t y = y0; y <= y1; y++)
            if (p.at(x, y) == c)
                return static_cast<int>(x);
    return -1;
}

// The example game, played from an input script: the opening scene (a line
// skipped with ".", the rest fast-forwarded with Escape), two walks along the
// street with the camera following, USE on the shop door, then in the shop the
// volume slider dragged down, a save to slot 1, a walk, a load of slot 1 and
// the quit button.
TEST(EndToEnd, ExampleAdventureIsPlayedThroughTheDoorASaveAndALoad)
{
    temp_dir dir;
    write_host_file("input.txt",
                    "120 key 34 B4\n"                                           // "."
                    "200 key 01 81\n"                                           // Escape
                    "260 mouse 300 140 0\n262 mouse 300 140 1\n264 mouse 300 140 0\n"   // walk
                    "560 mouse 301 140 0\n562 mouse 301 140 1\n564 mouse 301 140 0\n"   // walk
                    "860 mouse 72 170 0\n862 mouse 72 170 1\n864 mouse 72 170 0\n"      // USE
                    "870 mouse 296 80 0\n874 mouse 296 80 1\n876 mouse 296 80 0\n"      // the door
                    "1200 mouse 192 170 0\n1202 mouse 192 170 1\n1206 mouse 176 170 1\n"   // the slider
                    "1210 mouse 160 170 1\n1214 mouse 160 170 0\n"
                    "1300 mouse 244 170 0\n1302 mouse 244 170 1\n1304 mouse 244 170 0\n" // SAVE 1
                    "1360 mouse 200 140 0\n1362 mouse 200 140 1\n1364 mouse 200 140 0\n" // walk
                    "1500 mouse 244 188 0\n1502 mouse 244 188 1\n1504 mouse 244 188 0\n" // LOAD 1
                    "1700 mouse 190 188 0\n1702 mouse 190 188 1\n1704 mouse 190 188 0\n"); // QUIT
    run_result r = run_headless({"-l", std::string(QUILLAMO_SOURCE_DIR) + "/examples/adventure"},
                                {"QUILLAMO_PC_INPUT=input.txt", "QUILLAMO_PC_CAPTURE=" + dir.path,
                                 "QUILLAMO_PC_CAPTURE_AT=150,880,1450,1650", "QUILLAMO_PC_POWER_OFF=1900",
                                 "QUILLAMO_PC_SOUND=sound.wav"});
    std::string log = read_host_file("quillamo.log");
    // The tune is heard from the start.
    recorded_sound sound = read_sound(read_host_file("sound.wav"));
    ASSERT_TRUE(sound.ok);
    int peak = 0;
    for (size_t i = 0; i < std::min(sound.left.size(), frame_at_ms(3000)); i++)
        peak = std::max(peak, std::abs(sound.left[i]));
    EXPECT_GT(peak, 1000);
    EXPECT_EQ(r.status, 0) << r.out << r.err << log;
    EXPECT_FALSE(contains(log, "Unhandled script error!")) << log;
    EXPECT_FALSE(contains(log, "(): error")) << log;

    // Each step, in this order.
    const std::vector<std::string> steps = {
        "adventure: music at volume 192\n",
        "adventure: slots 1: empty   2: empty\n",
        "adventure: entered the street, hero at 40,140\n",
        "adventure: scene begins\n",
        "adventure: scene ends in fast-forward\n",
        "adventure: walk to 300,140\n",
        "adventure: walk to 441,140\n",
        "adventure: verb use\n",
        "adventure: pointer over shop door\n",
        "adventure: use shop door\n",
        "adventure: used the shop door\n",
        "adventure: entered the shop, hero at 64,140\n",
        "adventure: music volume 64\n",
        "adventure: saving slot 1\n",
        "QLSaveStateToFile: writing state - slot: 1, path: SAVE.001, name: in the shop\n",
        "adventure: slots 1: in the shop   2: empty\n",
        "adventure: walk to 200,140\n",
        "adventure: loading slot 1\n",
        "script_reset(): Resetting Quillamo state!\n",
        "adventure: loading the state \"in the shop\"\n",
        "adventure: music at volume 64\n",
        "adventure: slots 1: in the shop   2: empty\n",
        "adventure: showing the shop\n",
        "adventure: quit\n",
    };
    size_t at = 0;
    for (const std::string &step : steps) {
        size_t found = log.find(step, at);
        ASSERT_NE(found, std::string::npos) << "missing after offset " << at << ": " << step << log;
        at = found + step.size();
    }
    EXPECT_EQ(count_in(log, "adventure: scene begins"), 1) << log;   // not again after the load
    EXPECT_EQ(read_host_file("SAVE.001").substr(0, 8), "QUILLAMO");

    rgb_picture scene = decode_png(read_host_file("frame-00150.png"));
    rgb_picture street = decode_png(read_host_file("frame-00880.png"));
    rgb_picture saved = decode_png(read_host_file("frame-01450.png"));
    rgb_picture loaded = decode_png(read_host_file("frame-01650.png"));
    ASSERT_EQ(scene.width, 320u);
    ASSERT_EQ(street.width, 320u);
    ASSERT_EQ(saved.width, 320u);
    ASSERT_EQ(loaded.width, 320u);
    const colour speech = dac(255, 230, 120), door = dac(120, 70, 40), moon = dac(250, 240, 200);
    const colour shop_picture = dac(180, 40, 40), bell = dac(230, 190, 60);
    // The scene: the hero speaks above the room; the door is off the screen.
    EXPECT_GT(count_colour(scene, 0, 12, 319, 120, speech), 50);
    EXPECT_EQ(count_colour(scene, 0, 0, 319, 159, door), 0);
    EXPECT_EQ(count_colour(scene, 0, 12, 319, 60, moon), 0);
    // After the walks the camera has scrolled the door into view, and the
    // hills behind have moved half as far: the moon's left edge (hills x 381,
    // the layer's left edge at the screen's when the camera is at the left)
    // is at 381 - scroll / 2.
    int door_left = leftmost(street, 0, 60, 319, 100, door);
    ASSERT_GT(door_left, 0);
    int scroll = 560 - door_left;
    EXPECT_GT(scroll, 200);
    int moon_left = leftmost(street, 0, 12, 319, 60, moon);
    EXPECT_NEAR(moon_left, 381 - scroll / 2, 1) << scroll;
    // The shop, after the save and after the load; the summary line at the top
    // changed with the save.
    EXPECT_GT(count_colour(saved, 120, 40, 199, 79, shop_picture), 1000);
    EXPECT_GT(count_colour(saved, 240, 100, 270, 120, bell), 20);
    EXPECT_GT(count_colour(loaded, 120, 40, 199, 79, shop_picture), 1000);
    const colour white = dac(255, 255, 255);
    int differ = 0;
    for (uint32_t y = 0; y < 12; y++)
        for (uint32_t x = 0; x < 320; x++)
            differ += (scene.at(x, y) == white) != (saved.at(x, y) == white) ? 1 : 0;
    EXPECT_GT(count_colour(scene, 0, 0, 319, 11, white), 50);
    EXPECT_GT(differ, 50);
}

}  // namespace

// The frame benchmark's reference scene stays a scene that plays: three
// actors walk to their ends and the picture moves, with no script error.
TEST(EndToEnd, TheBenchmarksReferenceScenePlays)
{
    temp_dir dir;
    run_result r = run_headless({"-l", std::string(QUILLAMO_SOURCE_DIR) + "/bench/scenes/reference",
                                 std::string(QUILLAMO_SOURCE_DIR) + "/examples/adventure"},
                                {"QUILLAMO_PC_CAPTURE=" + dir.path, "QUILLAMO_PC_CAPTURE_AT=200,300",
                                 "QUILLAMO_PC_POWER_OFF=320"});
    std::string log = read_host_file("quillamo.log");
    EXPECT_EQ(r.status, 124) << r.out << r.err << log;
    EXPECT_FALSE(contains(log, "Unhandled script error!")) << log;
    EXPECT_FALSE(contains(log, "(): error")) << log;
    // Each actor's walk to the far end of its beat.
    for (const char *walk : {") (330, 140) ", ") (220, 130) ", ") (280, 150) "})
        EXPECT_TRUE(contains(log, walk)) << walk << "\n" << log;
    std::string a = read_host_file(dir.path + "/frame-00200.png");
    std::string b = read_host_file(dir.path + "/frame-00300.png");
    ASSERT_FALSE(a.empty());
    EXPECT_NE(a, b);
}
