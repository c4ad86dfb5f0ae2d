/*
 * Checks input scripts twice over: as text turned into events by pc_input_parse, and as events
 * replayed by a running machine. The parser tests compare the events or the exact error message.
 * The replay test writes a script into a temporary directory, names it in QUILLAMO_PC_INPUT and
 * advances the virtual clock retrace by retrace, watching keys through its own interrupt 9 handler
 * and the pointer through interrupt 0x33. A script refused during the reset ends the process with
 * code 125, so those cases run as death tests.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pc/djgpp.h"
#include "pc/pc.h"
#include "pc/pc_input.h"
#include "pc/pc_retrace.h"
#include "temp_dir.h"

namespace {

TEST(PcInput, ParsesKeyAndMouseLines)
{
    std::vector<pc_input_event> events;
    std::string error;
    ASSERT_TRUE(pc_input_parse("# a comment\n"
                               "\n"
                               "7 mouse 100 50 1   # pointer and left button\n"
                               "3 key 1e 9E\n"
                               "3\tkey e0 48 e0 c8\n"
                               "  12 mouse -4 300 0\n",
                               &events, &error))
        << error;
    ASSERT_EQ(events.size(), 4u);
    // Events come out ordered by retrace, not as written: 7, 3, 3, 12 becomes 3, 3, 7, 12. The two
    // lines for retrace 3 keep their script order, so keystrokes at one retrace are not swapped.
    EXPECT_EQ(events[0].retrace, 3u);
    EXPECT_EQ(events[0].bytes, (std::vector<uint8_t>{0x1e, 0x9e}));
    EXPECT_EQ(events[1].bytes, (std::vector<uint8_t>{0xe0, 0x48, 0xe0, 0xc8}));
    EXPECT_TRUE(events[2].mouse);
    EXPECT_EQ(events[2].retrace, 7u);
    EXPECT_EQ(events[2].x, 100);
    EXPECT_EQ(events[2].y, 50);
    EXPECT_EQ(events[2].buttons, 1);
    // The parser keeps positions that lie off the screen, negative ones included.
    EXPECT_EQ(events[3].x, -4);
    EXPECT_EQ(events[3].y, 300);
}

TEST(PcInput, ParsesTerminalLines)
{
    std::vector<pc_input_event> events;
    std::string error;
    ASSERT_TRUE(pc_input_parse("9 com1 31 20 2B 0a\n"
                               "# typed on the fourth port\n"
                               "2 com4 ff\n",
                               &events, &error))
        << error;
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].retrace, 2u);
    // Ports count from 0, so com4 gives 3. The line number counts comment lines too, which is why
    // this event reports 3.
    EXPECT_EQ(events[0].com, 3);
    EXPECT_EQ(events[0].line, 3);
    EXPECT_EQ(events[0].bytes, std::vector<uint8_t>{0xff});
    EXPECT_EQ(events[1].com, 0);
    EXPECT_EQ(events[1].line, 1);
    EXPECT_EQ(events[1].bytes, (std::vector<uint8_t>{0x31, 0x20, 0x2b, 0x0a}));
    ASSERT_TRUE(pc_input_parse("1 key 1e\n1 mouse 1 2 0\n", &events, &error));
    // Key and mouse events carry -1, because 0 already means COM1.
    EXPECT_EQ(events[0].com, -1);
    EXPECT_EQ(events[1].com, -1);
}

TEST(PcInput, RejectsBadTerminalLines)
{
    // The word must match as a whole and in lower case: com0, com5, com11 and COM1 fail just as an
    // unknown word does, not with a message about ports.
    const char *const other_word =
        "line 1: \"key\", \"mouse\" or \"com1\" to \"com4\" expected after the retrace number";
    struct {
        const char *text;
        const char *error;
    } cases[] = {
        {"5 com1", "line 1: a terminal needs at least one byte"},
        {"5 com2 0a 1g", "line 1: terminal bytes are hexadecimal, 00 to ff"},
        {"5 com3 100", "line 1: terminal bytes are hexadecimal, 00 to ff"},
        {"5 com5 31", other_word},
        {"5 com0 31", other_word},
        {"5 COM1 31", other_word},
        {"5 com 31", other_word},
        {"5 com11 31", other_word},
    };
    for (const auto &c : cases) {
        std::vector<pc_input_event> events;
        std::string error;
        EXPECT_FALSE(pc_input_parse(c.text, &events, &error)) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
    }
}

TEST(PcInputDeath, TypingWhereNoTerminalIsConnectedIsRefused)
{
    temp_dir dir;
    write_host_file("input", "1 key 1e\n4 com2 31\n");
    // Only the peer of the port that is typed on counts: COM1 has a terminal in each run, yet the
    // com2 line is refused. EXPECT_EXIT runs the reset in a child process, so the exit does not
    // end the test.
    for (const char *peer : {"none", "floating", "pty"})
        EXPECT_EXIT(pc_reset_with({"QUILLAMO_PC_CLOCK=virtual", "QUILLAMO_PC_INPUT=input",
                                   std::string("QUILLAMO_PC_COM2_PEER=") + peer,
                                   "QUILLAMO_PC_COM1_PEER=terminal"}),
                    testing::ExitedWithCode(125), "input script input: line 2: COM2 has no terminal")
            << peer;
    // The same script is accepted once COM2 has a terminal. This reset runs in the test's own
    // process, hence the stop afterwards.
    pc_reset_with({"QUILLAMO_PC_CLOCK=virtual", "QUILLAMO_PC_INPUT=input",
                   "QUILLAMO_PC_COM2_PEER=terminal"});
    pc_stop();
}

TEST(PcInput, RejectsBadLinesNamingTheLine)
{
    struct {
        const char *text;
        const char *error;
    } cases[] = {
        {"0 key 1e", "line 1: a retrace number from 1 expected"},
        {"x key 1e", "line 1: a retrace number from 1 expected"},
        {"\n5 press 1e", "line 2: \"key\", \"mouse\" or \"com1\" to \"com4\" expected after the retrace number"},
        {"5", "line 1: \"key\", \"mouse\" or \"com1\" to \"com4\" expected after the retrace number"},
        {"5 key", "line 1: key needs at least one byte"},
        {"5 key 1g", "line 1: key bytes are hexadecimal, 00 to ff"},
        {"5 key 100", "line 1: key bytes are hexadecimal, 00 to ff"},
        {"5 mouse 1 2", "line 1: mouse needs X Y B (decimal, B from 0 to 7)"},
        {"5 mouse 1 2 8", "line 1: mouse needs X Y B (decimal, B from 0 to 7)"},
        {"5 mouse 1 2 3 4", "line 1: mouse needs X Y B (decimal, B from 0 to 7)"},
    };
    for (const auto &c : cases) {
        std::vector<pc_input_event> events;
        std::string error;
        EXPECT_FALSE(pc_input_parse(c.text, &events, &error)) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
        EXPECT_TRUE(events.empty());
    }
}

// Filled by keyboard_irq and read by the test, one entry in each per interrupt. They outlive a
// machine reset, so a test clears them itself.
std::vector<int64_t> landings;
std::vector<uint8_t> bytes;

void keyboard_irq()
{
    // The time is taken before the port read, because port accesses advance the virtual clock and
    // the test expects the first landing exactly at the retrace's start.
    landings.push_back(pc_now_ns());
    bytes.push_back(inportb(0x60));
    // End of interrupt: without it the interrupt controller would hold back the next byte's
    // interrupt.
    outportb(0x20, 0x20);
}

// Function 3 returns the buttons in bx and the position in cx and dx. Horizontally it counts two
// units a pixel, so a script's x of 100 reads as 200.
REGS mouse_position()
{
    REGS r{};
    r.x.ax = 3;
    int86(0x33, &r, &r);
    return r;
}

TEST(PcInput, EventsAreFedAtTheirRetrace)
{
    temp_dir dir;
    write_host_file("input", "3 key 1e 9e\n2 mouse 100 50 2\n5 mouse 101 50 0\n");
    pc_reset_with({"QUILLAMO_PC_CLOCK=virtual", "QUILLAMO_PC_INPUT=input"});
    landings.clear();
    bytes.clear();
    _go32_dpmi_seginfo v{};
    v.pm_offset = reinterpret_cast<uintptr_t>(&keyboard_irq);
    _go32_dpmi_set_protected_mode_interrupt_vector(9, &v);

    pc_run_retraces(1);
    EXPECT_EQ(mouse_position().x.cx, 0);
    pc_run_retraces(1);
    REGS r = mouse_position();
    EXPECT_EQ(r.x.cx, 200);
    EXPECT_EQ(r.x.dx, 50);
    EXPECT_EQ(r.x.bx, 2);
    EXPECT_TRUE(bytes.empty());
    pc_run_retraces(1);
    // The second byte follows only after the first has been read and a line time has passed, so
    // the clock must run on beyond the retrace.
    pc_run_for(5 * PC_NS_PER_MS);
    ASSERT_EQ(bytes, (std::vector<uint8_t>{0x1e, 0x9e}));
    EXPECT_EQ(landings[0], pc_retrace_start_ns(3));  // the first at the retrace itself
    pc_run_retraces(2);
    r = mouse_position();
    EXPECT_EQ(r.x.cx, 202);
    EXPECT_EQ(r.x.bx, 0);
    // Function 6 takes a button's number, not its mask: the right button is 1 here but 2 in the
    // script.
    r = REGS{};
    r.x.ax = 6;
    r.x.bx = 1;
    int86(0x33, &r, &r);
    EXPECT_EQ(r.x.bx, 1);  // the right button's release at retrace 5
}

TEST(PcInputDeath, BadScriptStopsTheMachine)
{
    temp_dir dir;
    write_host_file("input", "1 key 1e\n2 keys 1e\n");
    EXPECT_EXIT(pc_reset_with({"QUILLAMO_PC_CLOCK=virtual", "QUILLAMO_PC_INPUT=input"}),
                testing::ExitedWithCode(125), "input script input: line 2: ");
    EXPECT_EXIT(pc_reset_with({"QUILLAMO_PC_CLOCK=virtual", "QUILLAMO_PC_INPUT=missing"}),
                testing::ExitedWithCode(125), "cannot read the input script missing");
}

}  // namespace
