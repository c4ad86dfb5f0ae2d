/*
 * Checks the simulated PC's BIOS, DOS and DPMI services by making the calls a DOS program would
 * make and comparing registers, data-area bytes and clock times. Each machine is built by fresh,
 * so settings and elapsed time do not carry over from one to the next, while the handlers'
 * counters and old_timer are globals that outlive a reset. A test loads registers and simulates an
 * interrupt, or lets pc_run_for bring device interrupts, then reads the outcome back. Handler
 * tests depend on order: save or wrap the vector, install it, let the interrupt come, then restore
 * or free it.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "pc/djgpp.h"
#include "pc/pc.h"
#include "pc/pc_bios.h"
#include "pc/pc_pic.h"
#include "pc/pc_retrace.h"

namespace {

// Takes its list by value so that it can append the virtual clock setting, without which the exact
// times and tick counts expected below would depend on the host.
void fresh(std::vector<std::string> extra = {})
{
    extra.push_back("QUILLAMO_PC_CLOCK=virtual");
    pc_reset_with(extra);
}

// Joins the count from CX (high word) and DX (low word), so 0x0018 and 0x00af give 0x1800af. The
// call also clears the midnight flag, so a caller that passes no pointer loses it.
uint32_t read_ticks(uint8_t *midnight = nullptr)
{
    __dpmi_regs r{};
    r.x.ax = 0x0000;
    __dpmi_simulate_real_mode_interrupt(0x1a, &r);
    if (midnight)
        *midnight = r.h.al;
    return static_cast<uint32_t>(r.x.cx) << 16 | r.x.dx;
}

// Must be filled from vector 8 before chaining_irq0 is installed, since the handler jumps through
// it on every tick.
_go32_dpmi_seginfo old_timer;
int chained = 0;

// A program's timer handler that passes every tick on, as the timer driver
// does with its 54th.
void chaining_irq0()
{
    chained++;
    pc_chain_vector(&old_timer);
}

TEST(PcBios, TickCountRunsAt18HzFromTheClockAtStart)
{
    fresh({"QUILLAMO_PC_RTC=00:00:00"});
    EXPECT_EQ(biostime(0, 0), 0);
    pc_run_for(10 * PC_NS_PER_S);
    EXPECT_EQ(biostime(0, 0), 182);
    EXPECT_EQ(read_ticks(), 182u);
    // The BIOS count also lies in its data area at 0040:006C.
    auto *bda = reinterpret_cast<uint8_t *>(__djgpp_conventional_base + 0x46c);
    EXPECT_EQ(bda[0], 182);

    fresh({"QUILLAMO_PC_RTC=12:34:56"});
    // 12:34:56 is 43200 + 2040 + 56 = 45296 seconds after midnight, about 824682 ticks; the
    // tolerance leaves room for rounding to a whole tick.
    EXPECT_NEAR(static_cast<double>(biostime(0, 0)), 45296 * 18.2065, 1.0);
}

TEST(PcBios, SetTicksAndMidnightFlag)
{
    fresh({"QUILLAMO_PC_RTC=00:00:00"});
    __dpmi_regs r{};
    r.h.ah = 0x01;
    r.x.cx = 0x0018;
    r.x.dx = 0x00af;  // one tick before 24 hours
    __dpmi_simulate_real_mode_interrupt(0x1a, &r);
    EXPECT_EQ(biostime(0, 0), 0x1800af);
    // A tick takes about 54.9 ms, so 60 ms holds exactly one: the count goes from 0x1800af to 0
    // instead of 0x1800b0.
    pc_run_for(60 * PC_NS_PER_MS);  // one BIOS tick
    uint8_t midnight = 0;
    EXPECT_EQ(read_ticks(&midnight), 0u);
    EXPECT_EQ(midnight, 1);
    EXPECT_EQ(read_ticks(&midnight), 0u);
    EXPECT_EQ(midnight, 0);  // reading clears it
    biostime(1, 1000);
    EXPECT_EQ(biostime(0, 0), 1000);
}

TEST(PcBios, RealTimeClockInBcd)
{
    fresh({"QUILLAMO_PC_RTC=12:34:56"});
    __dpmi_regs r{};
    r.h.ah = 0x02;
    // Carry is set beforehand so that finding it clear afterwards proves the call reported
    // success.
    r.x.flags = 1;
    __dpmi_simulate_real_mode_interrupt(0x1a, &r);
    EXPECT_EQ(r.h.ch, 0x12);
    EXPECT_EQ(r.h.cl, 0x34);
    EXPECT_EQ(r.h.dh, 0x56);
    EXPECT_EQ(r.x.flags & 1, 0);
    pc_run_for(4 * PC_NS_PER_S);
    // Clearing the registers keeps the first reading from passing for the second; 56 + 4 seconds
    // must carry into the minute.
    r = {};
    r.h.ah = 0x02;
    __dpmi_simulate_real_mode_interrupt(0x1a, &r);
    EXPECT_EQ(r.h.ch, 0x12);
    EXPECT_EQ(r.h.cl, 0x35);
    EXPECT_EQ(r.h.dh, 0x00);

    fresh({"QUILLAMO_PC_RTC=23:59:59"});
    pc_run_for(PC_NS_PER_S);
    r = {};
    r.h.ah = 0x02;
    __dpmi_simulate_real_mode_interrupt(0x1a, &r);
    EXPECT_EQ(r.x.cx, 0x0000);
    EXPECT_EQ(r.h.dh, 0x00);
}

TEST(PcBios, DosVersion)
{
    struct {
        const char *setting;
        uint8_t major, minor;
    } cases[] = {
        {nullptr, 7, 10},
        {"QUILLAMO_PC_DOS=6.22", 6, 22},
        {"QUILLAMO_PC_DOS=6.2", 6, 20},
    };
    for (const auto &c : cases) {
        // A null setting means the defaults; it needs its own branch because a std::string cannot
        // be built from a null pointer.
        fresh(c.setting ? std::vector<std::string>{c.setting} : std::vector<std::string>{});
        __dpmi_regs r{};
        r.x.ax = 0x3000;
        __dpmi_simulate_real_mode_interrupt(0x21, &r);
        EXPECT_EQ(r.h.al, c.major);
        EXPECT_EQ(r.h.ah, c.minor);
    }
}

TEST(PcBios, TimeSliceReleaseTellsTheHostKind)
{
    struct {
        const char *setting;
        uint8_t al;
        int errno_after;
    } cases[] = {
        {"QUILLAMO_PC_HOST=bare", 0x80, ENOSYS},
        {"QUILLAMO_PC_HOST=windows", 0x00, 0},
    };
    for (const auto &c : cases) {
        fresh({c.setting});
        REGS r{};
        r.x.ax = 0x1680;
        int86(0x2f, &r, &r);
        EXPECT_EQ(r.h.al, c.al);
        // Cleared first because the bare case leaves ENOSYS behind, which would otherwise show up
        // in the windows case.
        errno = 0;
        __dpmi_yield();
        EXPECT_EQ(errno, c.errno_after);
    }
}

// A bare DPMI host returns from the time-slice release at once, having cost
// the call's fixed time; a multitasking host gives the slice away, so the
// machine waits for its next device event (here the first retrace).
TEST(PcBios, OnlyAMultitaskingHostWaitsInTheTimeSliceRelease)
{
    fresh({"QUILLAMO_PC_HOST=bare"});
    int64_t before = pc_now_ns();
    __dpmi_yield();
    EXPECT_EQ(pc_now_ns(), before + PC_CALL_COST_NS);

    fresh({"QUILLAMO_PC_HOST=windows"});
    __dpmi_yield();
    // On a new machine the first retrace, at about 13.1 ms, comes before the first timer tick at
    // about 54.9 ms.
    EXPECT_EQ(pc_now_ns(), pc_retrace_start_ns(1));
}

TEST(PcBios, VideoModeSetIsKept)
{
    fresh({"QUILLAMO_PC_VGA=0"});
    EXPECT_EQ(pc_bios_video_mode(), 0x03);
    REGS r{};
    r.x.ax = 0x0013;
    int86(0x10, &r, &r);
    EXPECT_EQ(pc_bios_video_mode(), 0x13);
    EXPECT_EQ(*reinterpret_cast<uint8_t *>(__djgpp_conventional_base + 0x449), 0x13);
    r.x.ax = 0x1a00;  // a VGA call: without a VGA card nothing answers
    r.x.bx = 0;
    int86(0x10, &r, &r);
    // A VGA BIOS would put 0x1a in AL to say that it knows the function; AL keeping its 0 means
    // nobody answered.
    EXPECT_EQ(r.h.al, 0x00);
}

TEST(PcBios, SerialPortsInTheDataArea)
{
    fresh({"QUILLAMO_PC_COM2=none"});
    auto word = [](uint32_t a) {
        auto *p = reinterpret_cast<uint8_t *>(__djgpp_conventional_base + a);
        return p[0] | p[1] << 8;
    };
    EXPECT_EQ(word(0x400), 0x3f8);
    // A missing port leaves a zero in its own slot; COM3 and COM4 do not move up.
    EXPECT_EQ(word(0x402), 0);
    EXPECT_EQ(word(0x404), 0x3e8);
    EXPECT_EQ(word(0x406), 0x2e8);
}

TEST(PcBios, ProgramHandlerReceivesIrq0AndChainsToTheBios)
{
    fresh({"QUILLAMO_PC_RTC=00:00:00"});
    chained = 0;
    _go32_dpmi_get_protected_mode_interrupt_vector(8, &old_timer);
    _go32_dpmi_seginfo mine{};
    mine.pm_offset = reinterpret_cast<uintptr_t>(&chaining_irq0);
    mine.pm_selector = _go32_my_cs();
    // Interrupts stay off while the vector changes, so no tick can arrive halfway through.
    disable();
    _go32_dpmi_set_protected_mode_interrupt_vector(8, &mine);
    enable();
    pc_run_for(PC_NS_PER_S);
    EXPECT_EQ(chained, 18);
    EXPECT_EQ(biostime(0, 0), 18);       // the BIOS counted every chained tick
    // chaining_irq0 sends no end-of-interrupt itself, so a clear in-service register shows that
    // the chained BIOS handler sent it.
    EXPECT_EQ(pc_pic_isr(0), 0x00);      // and acknowledged it
    _go32_dpmi_seginfo now{};
    _go32_dpmi_get_protected_mode_interrupt_vector(8, &now);
    EXPECT_EQ(now.pm_offset, mine.pm_offset);
    _go32_dpmi_set_protected_mode_interrupt_vector(8, &old_timer);
    EXPECT_TRUE(pc_bios_vector_is_default(8));
}

TEST(PcBios, DefaultHandlersAcknowledgeUnhandledInterrupts)
{
    fresh();
    outportb(0x21, 0x00);
    outportb(0xa1, 0x00);
    pc_pic_raise(5);
    // IRQ 11 sits on the second controller and reaches the CPU through the first, so both need an
    // end-of-interrupt.
    pc_pic_raise(11);
    enable();
    EXPECT_EQ(pc_pic_isr(0), 0);
    EXPECT_EQ(pc_pic_isr(1), 0);
    EXPECT_EQ(pc_pic_irr(0), 0);
    EXPECT_EQ(pc_pic_irr(1), 0);
}

int wrapped_calls = 0;

// Does not chain, so it must take the byte from port 0x60 and acknowledge the interrupt itself.
void keyboard_body()
{
    wrapped_calls++;
    inportb(0x60);
    outportb(0x20, 0x20);
}

TEST(PcBios, IretWrapperCallsItsFunction)
{
    fresh();
    wrapped_calls = 0;
    _go32_dpmi_seginfo v{};
    v.pm_offset = reinterpret_cast<uintptr_t>(&keyboard_body);
    v.pm_selector = _go32_my_cs();
    // Overwrites v.pm_offset with the wrapper's address, so v is what gets installed and must be
    // kept for the later free.
    ASSERT_EQ(_go32_dpmi_allocate_iret_wrapper(&v), 0);
    EXPECT_NE(v.pm_offset, reinterpret_cast<uintptr_t>(&keyboard_body));
    _go32_dpmi_set_protected_mode_interrupt_vector(9, &v);
    uint8_t key = 0x1e;
    pc_keyboard_feed(&key, 1);
    pc_run_for(PC_NS_PER_MS);
    EXPECT_EQ(wrapped_calls, 1);
    EXPECT_EQ(_go32_dpmi_free_iret_wrapper(&v), 0);
    EXPECT_EQ(_go32_dpmi_free_iret_wrapper(&v), -1);  // already freed

    _go32_dpmi_seginfo empty{};
    // A zero offset names no function to wrap, and below, 256 is one past the last interrupt
    // vector.
    EXPECT_EQ(_go32_dpmi_allocate_iret_wrapper(&empty), -1);
    EXPECT_EQ(_go32_dpmi_get_protected_mode_interrupt_vector(256, &empty), -1);
    EXPECT_EQ(_go32_dpmi_lock_data(&v, sizeof v), 0);
    EXPECT_EQ(__djgpp_nearptr_enable(), 1);
    __djgpp_nearptr_disable();
}

TEST(PcBiosDeath, InterruptThroughAFreedWrapperCrashes)
{
    // The block runs in a child process, so the crash spares the test program. Vector 9 still
    // points at the wrapper when it is freed, and the fed key then raises the interrupt during
    // pc_run_for.
    EXPECT_DEATH(
        {
            fresh();
            _go32_dpmi_seginfo v{};
            v.pm_offset = reinterpret_cast<uintptr_t>(&keyboard_body);
            _go32_dpmi_allocate_iret_wrapper(&v);
            _go32_dpmi_set_protected_mode_interrupt_vector(9, &v);
            _go32_dpmi_free_iret_wrapper(&v);
            uint8_t key = 0x1e;
            pc_keyboard_feed(&key, 1);
            pc_run_for(PC_NS_PER_MS);
        },
        "interrupt through a freed iret wrapper");
}

}  // namespace
