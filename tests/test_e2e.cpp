#include <gtest/gtest.h>

#include <spng.h>
#include <string>
#include <vector>

#include "run_program.h"
#include "temp_dir.h"

namespace {

const std::string GAMES = std::string(QUILLAMO_SOURCE_DIR) + "/tests/games/";

bool contains(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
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

}  // namespace
