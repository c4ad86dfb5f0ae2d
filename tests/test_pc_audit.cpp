/*
 * Drives the emulated PC the way a program that owns the hardware would, then checks the state
 * lines the audit writes at exit. Each test runs its scenario in a child process on the virtual
 * clock, and the parent reads the exit status and the audit file afterwards. take_over changes
 * timer, keyboard wrapper, speaker, sound chip and video mode; give_back undoes these through the
 * two saved seginfo globals, so it relies on take_over having run first in the same process.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "pc/djgpp.h"
#include "pc/pc.h"
#include "pc/pc_retrace.h"
#include "run_program.h"
#include "temp_dir.h"

namespace {

_go32_dpmi_seginfo bios_timer;
_go32_dpmi_seginfo keyboard_wrapper;

void program_timer_irq()
{
    // Signals end of interrupt to the interrupt controller; without it no further timer interrupts
    // would be delivered.
    outportb(0x20, 0x20);
}

void keyboard_body() {}

// With the chip's delays: 4 and 23 reads of the status port.
void opl_write(uint8_t reg, uint8_t value)
{
    outportb(0x388, reg);
    for (int i = 0; i < 4; i++)
        inportb(0x388);
    outportb(0x389, value);
    for (int i = 0; i < 23; i++)
        inportb(0x388);
}

// What a program leaves behind when it takes the hardware over: its own
// timer vector at 1 kHz, a keyboard wrapper, the speaker on, a key-on, mode 13h.
void take_over()
{
    // Must come before the new vector is set, since give_back restores from this copy.
    _go32_dpmi_get_protected_mode_interrupt_vector(8, &bios_timer);
    _go32_dpmi_seginfo mine{};
    mine.pm_offset = reinterpret_cast<uintptr_t>(&program_timer_irq);
    mine.pm_selector = _go32_my_cs();
    _go32_dpmi_set_protected_mode_interrupt_vector(8, &mine);
    keyboard_wrapper = {};
    keyboard_wrapper.pm_offset = reinterpret_cast<uintptr_t>(&keyboard_body);
    // The wrapper is allocated but never installed, so the audit shows vector9=bios together with
    // iret_wrappers=1.
    _go32_dpmi_allocate_iret_wrapper(&keyboard_wrapper);
    // Channel 0, low byte then high byte, mode 2. The divisor is 0x04a9 = 1193, which gives about
    // 1 kHz.
    outportb(0x43, 0x34);
    outportb(0x40, 0xa9);
    outportb(0x40, 0x04);
    outportb(0x61, inportb(0x61) | 0x03);
    // Bit 0x20 of 0x31 is the key-on bit; give_back writes 0x00 to release the note.
    opl_write(0xb3, 0x31);
    REGS r{};
    r.x.ax = 0x0013;
    int86(0x10, &r, &r);
}

// The exit handler a careful program registers.
void give_back()
{
    outportb(0x43, 0x36);
    // A divisor of zero counts as 65536, the value the audit then reports.
    outportb(0x40, 0x00);
    outportb(0x40, 0x00);
    _go32_dpmi_set_protected_mode_interrupt_vector(8, &bios_timer);
    _go32_dpmi_free_iret_wrapper(&keyboard_wrapper);
    outportb(0x61, inportb(0x61) & 0xfc);
    opl_write(0xb3, 0x00);
    REGS r{};
    r.x.ax = 0x0003;
    int86(0x10, &r, &r);
}

TEST(PcAudit, LinesTellWhatTheProgramLeftAtExit)
{
    temp_dir dir;
    std::string path = dir.path + "/audit";
    run_result r = run_in_child([&] {
        pc_reset_with({"QUILLAMO_PC_CLOCK=virtual", "QUILLAMO_PC_AUDIT=" + path});
        take_over();
        pc_run_for(10 * PC_NS_PER_MS);
    });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_host_file(path),
              "vector8=program\nvector9=bios\npit0_divisor=1193\npit0_mode=2\nspeaker=on\n"
              "video_mode=13\nopl_keyed=1\nopl_early_writes=0\niret_wrappers=1\n");
}

TEST(PcAudit, WrittenAfterTheProgramsExitHandlers)
{
    temp_dir dir;
    std::string path = dir.path + "/audit";
    run_result r = run_in_child([&] {
        atexit(give_back);  // registered before the machine even starts
        pc_reset_with({"QUILLAMO_PC_CLOCK=virtual", "QUILLAMO_PC_AUDIT=" + path});
        take_over();
        pc_run_for(10 * PC_NS_PER_MS);
        exit(3);
    });
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_EQ(read_host_file(path),
              "vector8=bios\nvector9=bios\npit0_divisor=65536\npit0_mode=3\nspeaker=off\n"
              "video_mode=03\nopl_keyed=0\nopl_early_writes=0\niret_wrappers=0\n");
}

void report_where_it_stopped()
{
    printf("%llu %lld\n", static_cast<unsigned long long>(pc_retrace_count()),
           static_cast<long long>(pc_now_ns()));
    fflush(stdout);
}

TEST(PcAudit, PowerOffEndsTheProcessAfterTheNthRetrace)
{
    temp_dir dir;
    std::string path = dir.path + "/audit";
    std::string trace = dir.path + "/trace";
    run_result r = run_in_child([&] {
        pc_reset_with({"QUILLAMO_PC_CLOCK=virtual", "QUILLAMO_PC_POWER_OFF=3",
                       "QUILLAMO_PC_AUDIT=" + path, "QUILLAMO_PC_TRACE=" + trace});
        // Exit handlers run in reverse order, so this one reports after give_back, and the time it
        // prints includes give_back's port accesses.
        atexit(report_where_it_stopped);
        atexit(give_back);
        take_over();
        for (;;)
            inportb(0x3da);  // a program waiting for the retrace forever
    });
    EXPECT_EQ(r.status, 124) << r.err;
    unsigned long long count = 0;
    long long at = 0;
    ASSERT_EQ(sscanf(r.out.c_str(), "%llu %lld", &count, &at), 2) << r.out;
    EXPECT_EQ(count, 3u);
    EXPECT_GE(at, pc_retrace_end_ns(3));
    EXPECT_LT(at, pc_retrace_end_ns(3) + PC_NS_PER_MS);
    EXPECT_EQ(read_host_file(path).substr(0, 13), "vector8=bios\n");
    // The exit handler's writes are in the trace: it is closed last.
    std::string t = read_host_file(trace);
    // take_over writes 34 to port 0043, so a 36 there can only come from give_back.
    EXPECT_NE(t.find(" 0043 36\n"), std::string::npos);
}

}  // namespace
