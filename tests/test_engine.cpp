/*
 * Runs the engine against recorded drivers and checks which driver calls it makes, in what order,
 * what it logs and how it exits. run_engine takes the command line, a number of frames, the quit
 * status and, where timing matters, the clock values to serve; it returns the calls beside the
 * process result. Expected calls are put together from three lists: start-up, one frame repeated
 * for each frame run, and shutdown. The timing tests feed frame_clock values and read the
 * intervals back from quillamo.log. The last test starts the built program instead and compares
 * both output streams exactly.
 */
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <string>
#include <vector>

#include "engine_runner.h"
#include "temp_dir.h"

namespace {

// sys has to come first: the main.lua lookup follows it, so a missing script leaves sys.init() as
// the sole recorded call.
const std::vector<std::string> START_UP = {
    "sys.init()",     "timer.init()", "pcspeaker.init()", "opl.init()",
    "serial.init()",  "video.init()", "mouse.init()",     "keyboard.init()",
};

// Thirteen calls, eight of them clock reads, matching the eight values of frame_clock. Input is
// updated between the first and second read, the copy falls between the fifth and sixth, the flip
// between the seventh and eighth. A read added to the loop would shift the values that every later
// interval gets.
const std::vector<std::string> ONE_FRAME = {
    "timer.get_millis()", "keyboard.update()",    "mouse.update()",     "timer.get_millis()",
    "timer.get_millis()", "timer.get_millis()",   "timer.get_millis()", "video.copy_to_vram()",
    "timer.get_millis()", "serial.rx_ready()",    "timer.get_millis()", "video.flip()",
    "timer.get_millis()",
};

// Not a plain mirror of START_UP: the OPL callback is removed before any driver goes down, and
// video ends ahead of mouse and keyboard. From serial on, the order is the reverse of start-up.
const std::vector<std::string> SHUT_DOWN = {
    "opl.remove_callback(0)", "video.shutdown()", "mouse.shutdown()",
    "keyboard.shutdown()",    "serial.shutdown()", "opl.shutdown()",
    "pcspeaker.shutdown()",   "timer.shutdown()",  "sys.shutdown()",
};

TEST(Engine, StartUpThreeFramesAndShutdownCallTheDriversInOrder)
{
    temp_dir dir;
    write_host_file("main.lua", "-- game\n");
    engine_run run = run_engine({"quillamo"}, 3, 0);
    EXPECT_EQ(run.result.status, 0);

    // Comparing whole lists also catches surplus calls: 8 + 3 * 13 + 9 gives 56 entries.
    std::vector<std::string> expected = START_UP;
    for (int i = 0; i < 3; i++)
        expected.insert(expected.end(), ONE_FRAME.begin(), ONE_FRAME.end());
    expected.insert(expected.end(), SHUT_DOWN.begin(), SHUT_DOWN.end());
    EXPECT_EQ(run.calls, expected);
}

TEST(Engine, QuitDuringAFrameFinishesItAndExitsWithTheQuitStatus)
{
    temp_dir dir;
    write_host_file("main.lua", "");
    engine_run run = run_engine({"quillamo"}, 1, 3);
    EXPECT_EQ(run.result.status, 3);
    // The frame in which the quit was pumped still renders, copies and flips.
    std::vector<std::string> expected = START_UP;
    expected.insert(expected.end(), ONE_FRAME.begin(), ONE_FRAME.end());
    expected.insert(expected.end(), SHUT_DOWN.begin(), SHUT_DOWN.end());
    EXPECT_EQ(run.calls, expected);
}

// The clock values a frame reads, in order: frame start, after events, render
// start, render end, copy start, copy end, flip start, flip end.
std::vector<uint32_t> frame_clock(uint32_t base, int32_t events, int32_t render, int32_t copy,
                                  int32_t flip)
{
    // The sums are unsigned 32-bit, so a base near the top wraps past zero. Base 1000 with 1, 2,
    // 3, 4 gives 1000, 1001, 1100, 1102, 1200, 1203, 1300, 1304.
    return {base,          base + events,          base + 100, base + 100 + render,
            base + 200,    base + 200 + copy,      base + 300, base + 300 + flip};
}

TEST(Engine, TimingRingsAreLoggedInStorageOrderAtShutdown)
{
    temp_dir dir;
    write_host_file("main.lua", "");
    std::vector<uint32_t> millis;
    // 18 frames: the ring wraps, so entries 0 and 1 hold frames 17 and 18.
    for (int32_t f = 1; f <= 18; f++) {
        // Frame f gets the intervals f, 2f, 3f and 4f, so a value in the wrong line or slot shows
        // up. Frame 17 yields 17, 34, 51 and 68, which replace frame 1 in entry 0 of the 16.
        std::vector<uint32_t> v = frame_clock(1000u * static_cast<uint32_t>(f), f, 2 * f, 3 * f, 4 * f);
        millis.insert(millis.end(), v.begin(), v.end());
    }
    engine_run run = run_engine({"quillamo", "-l"}, 18, 0, millis);
    EXPECT_EQ(run.result.status, 0);
    std::vector<std::string> log = lines_of(read_host_file("quillamo.log"));
    // Stepping back four lines from the end needs at least four of them; a shorter log stops the
    // test here.
    ASSERT_GE(log.size(), 4u);
    std::vector<std::string> tail(log.end() - 4, log.end());
    EXPECT_EQ(tail, (std::vector<std::string>{
                        "Last frame times: 17 18 3 4 5 6 7 8 9 10 11 12 13 14 15 16",
                        "Last FB draw times: 34 36 6 8 10 12 14 16 18 20 22 24 26 28 30 32",
                        "Last FB copy times: 51 54 9 12 15 18 21 24 27 30 33 36 39 42 45 48",
                        "Last flip times: 68 72 12 16 20 24 28 32 36 40 44 48 52 56 60 64",
                    }));
}

TEST(Engine, IntervalsSurviveTheClockWrapAndUnrunFramesLogZero)
{
    temp_dir dir;
    write_host_file("main.lua", "");
    // The wrap lies inside the first interval: 0xFFFFFFF0 + 20 becomes 4, and 4 - 0xFFFFFFF0 is 20
    // again in unsigned arithmetic.
    std::vector<uint32_t> millis = frame_clock(0xFFFFFFF0u, 20, 1, 1, 1);
    engine_run run = run_engine({"quillamo", "--log"}, 1, 0, millis);
    std::string log = read_host_file("quillamo.log");
    // The line end in the pattern fixes the ring at 16 entries: one measured and fifteen still
    // zero.
    EXPECT_NE(log.find("Last frame times: 20 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Last flip times: 1 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n"), std::string::npos);
}

TEST(Engine, WithoutLogNoTimingLinesAppearAnywhere)
{
    temp_dir dir;
    write_host_file("main.lua", "");
    engine_run run = run_engine({"quillamo"}, 2, 0);
    EXPECT_EQ(run.result.status, 0);
    EXPECT_EQ(run.result.out.find("Last "), std::string::npos);
    EXPECT_FALSE(host_file_exists("quillamo.log"));
}

TEST(Engine, MissingMainLuaEndsBeforeAnyDriverButTheSystem)
{
    temp_dir dir;
    write_host_file("other.lua", "");
    engine_run run = run_engine({"quillamo"}, 1, 0);
    EXPECT_EQ(run.result.status, 1);
    EXPECT_EQ(run.result.out,
              "main.lua not found! Quillamo needs a main.lua file in order to start.\n");
    EXPECT_EQ(run.calls, std::vector<std::string>{"sys.init()"});
}

TEST(Engine, MainLuaIsLookedUpAlongThePathArguments)
{
    temp_dir dir;
    ASSERT_EQ(mkdir("game", 0755), 0);
    write_host_file("game/main.lua", "");
    // Only game/main.lua exists at this point, so status 0 shows that the argument was searched.
    engine_run found = run_engine({"quillamo", "game"}, 1, 0);
    EXPECT_EQ(found.result.status, 0);
    write_host_file("main.lua", "");
    // With a PATH argument the current directory is not searched.
    engine_run missing = run_engine({"quillamo", "elsewhere"}, 1, 0);
    EXPECT_EQ(missing.result.status, 1);
}

TEST(Engine, VersionAndHelpEndTheProcessBeforeAnythingStarts)
{
    temp_dir dir;
    struct {
        std::vector<std::string> args;
        int status;
        bool version_line;
        bool usage;
    } cases[] = {
        {{"quillamo", "-v", "-l", "some/path", "other"}, 0, true, false},
        {{"quillamo", "--version"}, 0, true, false},
        {{"quillamo", "-v", "-h"}, 0, false, true},  // help ends the parse before the version is printed
        {{"quillamo", "-h", "-x"}, 0, false, true},
        {{"quillamo", "-x", "-h"}, 1, false, true},
    };
    for (auto &c : cases) {
        // Every row has at least two arguments, so args[1] exists; the third is optional.
        SCOPED_TRACE(c.args[1] + " " + (c.args.size() > 2 ? c.args[2] : ""));
        engine_run run = run_engine(c.args, 1, 0);
        EXPECT_EQ(run.result.status, c.status);
        // Comparing two booleans checks presence and absence in one statement. The version has to
        // open the output, while the usage text may stand anywhere in it.
        EXPECT_EQ(run.result.out.find("Quillamo 1.0.0 (dos)\n") == 0, c.version_line) << run.result.out;
        EXPECT_EQ(run.result.out.find("Usage: ") != std::string::npos, c.usage);
        // No driver but none at all: the command line comes before the system driver.
        EXPECT_TRUE(run.calls.empty());
        EXPECT_FALSE(host_file_exists("quillamo.log"));
    }
}

const std::string USAGE =
    "Usage: quillamo [--version] [--log] PATH [PATH ...]\n"
    "\n"
    "    -h, --help        show this help message and exit\n"
    "    -v, --version     print version and exit\n"
    "    -l, --log         run with debug logging\n";

TEST(Program, CommandLineOutputAndExitStatuses)
{
    temp_dir dir;
    struct {
        std::vector<std::string> args;
        int status;
        std::string out;
        std::string err;
    } cases[] = {
        {{"-v"}, 0, "Quillamo 1.0.0 (dos)\n", ""},
        {{"--version", "game.ql"}, 0, "Quillamo 1.0.0 (dos)\n", ""},
        {{"-h"}, 0, USAGE, ""},
        {{"--help=x"}, 0, USAGE, ""},
        {{"-x"}, 1, USAGE, "error: unknown option `-x`\n"},
        {{"--no-help"}, 1, USAGE, "error: unknown option `--no-help`\n"},
        {{}, 1, "main.lua not found! Quillamo needs a main.lua file in order to start.\n", ""},
    };
    for (auto &c : cases) {
        // The binary's path is argv[0], yet the usage text is expected to say "quillamo" whatever
        // that path is.
        std::vector<std::string> argv = {QUILLAMO_BINARY};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(c.args.empty() ? "(no arguments)" : c.args[0]);
        run_result r = run_program(QUILLAMO_BINARY, argv, {"QUILLAMO_PC_FRONT=headless", "QUILLAMO_PC_CLOCK=virtual"});
        EXPECT_EQ(r.status, c.status);
        // A bad option splits its output: usage goes to stdout, the error line to stderr. A
        // missing main.lua is reported on stdout.
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
    EXPECT_FALSE(host_file_exists("quillamo.log"));
}

}  // namespace
