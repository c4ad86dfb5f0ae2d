#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "pc/djgpp.h"
#include "pc/pc.h"
#include "pc/pc_kbc.h"
#include "pc/pc_machine.h"
#include "pc/pc_pit.h"
#include "pc/pc_retrace.h"
#include "temp_dir.h"

namespace {

void fresh(std::vector<std::string> extra = {})
{
    extra.push_back("QUILLAMO_PC_CLOCK=virtual");
    pc_reset_with(extra);
}

TEST(PcClock, RetraceTimingOfModeThirteen)
{
    fresh();
    // Line 412 of 449 lines of 800 dots at 25.175 MHz: 13,092,353.5 ns.
    EXPECT_EQ(pc_retrace_start_ns(1), 13092354);
    double frame = static_cast<double>(pc_retrace_start_ns(2) - pc_retrace_start_ns(1));
    EXPECT_NEAR(1e9 / frame, 70.086, 0.001);
    double length = static_cast<double>(pc_retrace_end_ns(1) - pc_retrace_start_ns(1));
    EXPECT_NEAR(length, 2 * 31777.6, 2.0);  // two lines of 31.78 us

    EXPECT_FALSE(pc_retrace_active());
    pc_run_retraces(1);
    EXPECT_EQ(pc_now_ns(), pc_retrace_start_ns(1));
    EXPECT_EQ(pc_retrace_count(), 1u);
    EXPECT_TRUE(pc_retrace_active());
    EXPECT_TRUE(pc_run_until([] { return !pc_retrace_active(); }, PC_NS_PER_S));
    EXPECT_EQ(pc_now_ns(), pc_retrace_end_ns(1));

    fresh();
    pc_run_for(PC_NS_PER_S);
    EXPECT_EQ(pc_retrace_count(), 70u);  // 13.09 ms + 69 x 14.27 ms < 1 s
}

TEST(PcClock, RetraceHooksSeeEveryStartAndEnd)
{
    static std::vector<int64_t> seen;
    seen.clear();
    fresh();
    pc_retrace_on_start([](uint64_t n) { seen.push_back(static_cast<int64_t>(n)); });
    pc_retrace_on_end([](uint64_t n) { seen.push_back(-static_cast<int64_t>(n)); });
    pc_run_retraces(3);
    pc_run_for(PC_NS_PER_MS);
    EXPECT_EQ(seen, (std::vector<int64_t>{1, -1, 2, -2, 3, -3}));
    fresh();  // a reset removes the hooks
    pc_run_retraces(1);
    EXPECT_EQ(seen.size(), 6u);
}

// A workload touching timer, keyboard and speaker, its port writes traced.
std::string traced_run(const std::string &trace)
{
    write_host_file("input", "2 key 1e 9e\n4 key 39 b9\n");
    fresh({"QUILLAMO_PC_TRACE=" + trace, "QUILLAMO_PC_INPUT=input"});
    static int speaker_ticks;
    speaker_ticks = 0;
    _go32_dpmi_seginfo v{};
    v.pm_offset = reinterpret_cast<uintptr_t>(+[] {
        if (++speaker_ticks % 3 == 0)
            outportb(0x61, inportb(0x61) ^ 0x02);
        outportb(0x20, 0x20);
    });
    disable();
    _go32_dpmi_set_protected_mode_interrupt_vector(8, &v);
    outportb(0x43, 0x34);
    outportb(0x40, 0xa9);
    outportb(0x40, 0x04);
    enable();
    for (int frame = 0; frame < 8; frame++) {
        while (!(inportb(0x64) & 0x01) && pc_retrace_count() < static_cast<uint64_t>(frame))
            pc_idle();
        if (inportb(0x64) & 0x01)
            outportb(0x80, inportb(0x60));
        pc_run_retraces(1);
    }
    pc_stop();
    return read_host_file(trace);
}

TEST(PcClock, VirtualClockIsDeterministic)
{
    temp_dir dir;
    std::string first = traced_run("one.trace");
    std::string second = traced_run("two.trace");
    EXPECT_GT(std::count(first.begin(), first.end(), '\n'), 100);
    EXPECT_EQ(first, second);
}

TEST(PcClock, TraceLinesGiveTimePortAndByte)
{
    temp_dir dir;
    fresh({"QUILLAMO_PC_TRACE=ports.trace"});
    outportb(0x80, 0x12);
    outportw(0x3c4, 0x0f02);
    pc_run_for(60 * PC_NS_PER_MS);  // one BIOS timer tick, which ends with an EOI
    pc_stop();
    std::istringstream in(read_host_file("ports.trace"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    // The BIOS handler runs when tick 65536 begins; its write costs one access.
    int64_t eoi = (pc_pit_time_of_tick(65536) + PC_PORT_COST_NS) / PC_NS_PER_US;
    std::vector<std::string> expected = {"1 0080 12", "2 03c4 02", "2 03c5 0f",
                                         std::to_string(eoi) + " 0020 20"};
    EXPECT_EQ(lines, expected);
}

TEST(PcClock, PollingSkipsToTheNextDeviceEvent)
{
    temp_dir dir;
    write_host_file("input", "3 key 1e\n");
    fresh({"QUILLAMO_PC_INPUT=input"});
    disable();  // keep the BIOS handler from taking the byte
    int reads = 0;
    while (!(inportb(0x64) & 0x01))
        reads++;
    EXPECT_EQ(pc_now_ns(), pc_retrace_start_ns(3));
    // The first reads cost their time; then one read per device event
    // (retraces 1 and 2 starting and ending) until the byte.
    EXPECT_EQ(reads, PC_POLL_REPEATS + 1 + 4);
    enable();
}

TEST(PcClock, PollOfTwoAlternatingRegistersSkipsToo)
{
    temp_dir dir;
    write_host_file("script", "z");
    fresh({"QUILLAMO_PC_COM1_PEER=terminal:script"});
    outportb(0x3fc, 0x03);
    int64_t up = pc_now_ns();
    // 10 bits at the BIOS's 9600 bits a second (divisor 12).
    int64_t arrival = up + 10 * 12 * PC_NS_PER_S / 115200;
    int reads = 0;
    for (;;) {
        reads += 2;
        bool dsr = inportb(0x3fe) & 0x20;
        if (dsr && (inportb(0x3fd) & 0x01))
            break;
    }
    EXPECT_GE(pc_now_ns(), arrival);
    EXPECT_LE(pc_now_ns(), arrival + PC_PORT_COST_NS);  // the second register's read
    EXPECT_LT(reads, PC_POLL_REPEATS + 10);
}

TEST(PcClock, IdleWaitsForTheInterruptThatChangesMemory)
{
    fresh();
    static volatile bool ticked;
    static int64_t handler_at;
    ticked = false;
    _go32_dpmi_seginfo v{};
    v.pm_offset = reinterpret_cast<uintptr_t>(+[] {
        handler_at = pc_now_ns();
        ticked = true;
        outportb(0x20, 0x20);
    });
    _go32_dpmi_set_protected_mode_interrupt_vector(8, &v);
    while (!ticked)
        pc_idle();
    EXPECT_EQ(handler_at, pc_pit_time_of_tick(65536));  // the BIOS rate's first tick
    ticked = false;
    errno = 0;
    while (!ticked)
        __dpmi_yield();
    EXPECT_EQ(errno, ENOSYS);
    EXPECT_EQ(handler_at, pc_pit_time_of_tick(2 * 65536));
}

// The clock keeps the next device event between entries. Input fed from
// outside, and a read that moves a device's schedule (taking the keyboard
// controller's byte lets the next one come a line time later), must be seen by
// the poll of a port whose reads move nothing (the input status), so that the
// bytes' interrupts come on time.
TEST(PcClock, PollSeesTheEventAnEarlierReadScheduled)
{
    fresh();
    static std::vector<int64_t> arrivals;
    arrivals.clear();
    _go32_dpmi_seginfo v{};
    v.pm_offset = reinterpret_cast<uintptr_t>(+[] {
        arrivals.push_back(pc_now_ns());  // the byte stays in the buffer
        outportb(0x20, 0x20);
    });
    _go32_dpmi_set_protected_mode_interrupt_vector(9, &v);
    inportb(0x3da);  // the clock knows the next event now: the first retrace
    // Input from outside the machine moves the schedule too.
    const uint8_t bytes[] = {0x1e, 0x9e};
    pc_keyboard_feed(bytes, sizeof bytes);
    while (arrivals.empty())
        inportb(0x3da);
    EXPECT_LT(arrivals[0], PC_NS_PER_MS);
    pc_run_for(PC_NS_PER_MS / 2);
    EXPECT_EQ(inportb(0x60), 0x1e);
    int64_t taken = pc_now_ns();
    while (arrivals.size() < 2)
        inportb(0x3da);
    EXPECT_EQ(arrivals[1], taken + PC_KBC_BYTE_NS);
    EXPECT_LT(arrivals[1], pc_retrace_start_ns(1));
}

// The conversions between nanoseconds, dots and timer ticks give what wide
// arithmetic gives, at the edges of their fast range and beyond it (where
// the wide way is taken, results that do not fit included).
TEST(PcClock, ScaledTimesMatchWideArithmetic)
{
    auto wide = [](int64_t a, int64_t num, int64_t den, bool up) {
        __int128 scaled = static_cast<__int128>(a) * num + (up ? den - 1 : 0);
        return static_cast<int64_t>(scaled / den);
    };
    std::vector<int64_t> values = {0, 1, 2, 999, 1000, 1006, 1007, 1008, 39999, 40000, 596590,
                                   596591, 499999999, 500000000, 500000001, INT64_MAX / 40000,
                                   INT64_MAX / 596591, INT64_MAX / 500000000 * 596591 - 1,
                                   INT64_MAX / 2, INT64_MAX - 1, INT64_MAX, -1, -1007, -596591,
                                   -500000001, INT64_MIN / 2};
    std::mt19937_64 rng(11);
    for (int i = 0; i < 2000; i++)
        values.push_back(static_cast<int64_t>(rng() >> (rng() % 64)));
    for (int64_t a : values) {
        EXPECT_EQ((pc_scale<PC_NS_PER_S, PC_VGA_DOT_HZ>(a, true)),
                  wide(a, PC_NS_PER_S, PC_VGA_DOT_HZ, true)) << a;
        EXPECT_EQ((pc_scale<PC_VGA_DOT_HZ, PC_NS_PER_S>(a, false)),
                  wide(a, PC_VGA_DOT_HZ, PC_NS_PER_S, false)) << a;
        EXPECT_EQ((pc_scale<PC_PIT_HZ, PC_NS_PER_S>(a, false)), wide(a, PC_PIT_HZ, PC_NS_PER_S, false))
            << a;
        EXPECT_EQ((pc_scale<PC_NS_PER_S, PC_PIT_HZ>(a, true)), wide(a, PC_NS_PER_S, PC_PIT_HZ, true))
            << a;
    }
    EXPECT_EQ(pc_pit_tick_at(pc_pit_time_of_tick(123456789)), 123456789);
    EXPECT_EQ(pc_pit_tick_at(pc_pit_time_of_tick(123456789) - 1), 123456788);
}

TEST(PcClock, HostClockRunsRetraces)
{
    pc_reset_with({"QUILLAMO_PC_CLOCK=host"});
    pc_run_retraces(2);
    EXPECT_EQ(pc_retrace_count(), 2u);
    EXPECT_GE(pc_now_ns(), pc_retrace_start_ns(2));
    int64_t before = pc_now_ns();
    pc_idle();
    EXPECT_GT(pc_now_ns(), before);
}

// On the host clock most reads of a port without side effects skip the
// host's clock, yet a poll of one still sees time pass: the OPL's timer 1
// runs out while the loop reads its status.
TEST(PcClock, HostClockPollsOfASteadyPortSeeTimePass)
{
    pc_reset_with({"QUILLAMO_PC_CLOCK=host"});
    const uint8_t writes[][2] = {{4, 0x60}, {4, 0x80}, {2, 0xff}, {4, 0x21}};  // one 80 us step, started
    for (const auto &w : writes) {
        outportb(0x388, w[0]);
        outportb(0x389, w[1]);
    }
    int64_t start = pc_now_ns();
    long reads = 0;
    while ((inportb(0x388) & 0xe0) != 0xc0 && reads < 100000000)
        reads++;
    EXPECT_EQ(inportb(0x388) & 0xe0, 0xc0) << reads;
    EXPECT_GE(pc_now_ns() - start, 80000 - 1000);
}

TEST(PcClock, ResetReadsTheEnvironment)
{
    setenv("QUILLAMO_PC_CLOCK", "virtual", 1);
    setenv("QUILLAMO_PC_OPL", "none", 1);
    pc_reset();
    EXPECT_EQ(inportb(0x388), 0xff);
    EXPECT_EQ(pc_now_ns(), PC_PORT_COST_NS);
    unsetenv("QUILLAMO_PC_OPL");
    pc_reset();
    EXPECT_EQ(inportb(0x388), 0x00);
    unsetenv("QUILLAMO_PC_CLOCK");
}

TEST(PcClockDeath, BadSettingsStopTheMachine)
{
    struct {
        const char *setting;
        const char *message;
    } cases[] = {
        {"QUILLAMO_PC_CLOCK=fast", "QUILLAMO_PC_CLOCK=fast: expected virtual or host"},
        {"QUILLAMO_PC_POWER_OFF=0", "QUILLAMO_PC_POWER_OFF=0: expected a retrace number from 1"},
        {"QUILLAMO_PC_POWER_OFF=1x", "QUILLAMO_PC_POWER_OFF=1x: expected a retrace number"},
        {"QUILLAMO_PC_MOUSE=yes", "QUILLAMO_PC_MOUSE=yes: expected 0 or 1"},
        {"QUILLAMO_PC_OPL=opl4", "QUILLAMO_PC_OPL=opl4: expected opl3, opl2 or none"},
        {"QUILLAMO_PC_COM4=16450", "QUILLAMO_PC_COM4=16450: expected none, 8250, 16550 or 16550a"},
        {"QUILLAMO_PC_COM1_PEER=modem", "QUILLAMO_PC_COM1_PEER=modem: expected none, floating"},
        {"QUILLAMO_PC_COM1_PEER=terminal:", "QUILLAMO_PC_COM1_PEER=terminal:: expected"},
        {"QUILLAMO_PC_HOST=os2", "QUILLAMO_PC_HOST=os2: expected bare or windows"},
        {"QUILLAMO_PC_DOS=7", "QUILLAMO_PC_DOS=7: expected a version such as 7.10"},
        {"QUILLAMO_PC_DOS=7.100", "QUILLAMO_PC_DOS=7.100: expected a version"},
        {"QUILLAMO_PC_RTC=24:00:00", "QUILLAMO_PC_RTC=24:00:00: expected HH:MM:SS"},
        {"QUILLAMO_PC_RTC=1:2:3", "QUILLAMO_PC_RTC=1:2:3: expected HH:MM:SS"},
        {"QUILLAMO_PC_TRACE=/nonexistent/dir/t", "cannot write the port trace /nonexistent/dir/t"},
    };
    for (const auto &c : cases)
        EXPECT_EXIT(pc_reset_with({c.setting}), testing::ExitedWithCode(125),
                    std::string("pc: ") + c.message)
            << c.setting;
}

}  // namespace
