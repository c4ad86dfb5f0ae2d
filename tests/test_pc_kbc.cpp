/*
 * Drives the keyboard controller through ports 0x60 and 0x64 on the virtual clock and checks when
 * bytes arrive and what the ports show. Most tests call fresh, which resets the machine and
 * installs a handler that logs each interrupt in arrivals; then they feed bytes or send a command
 * and let time pass. A byte blocks the next one until port 0x60 is read.
 */
#include <gtest/gtest.h>

#include <vector>

#include "pc/djgpp.h"
#include "pc/pc.h"
#include "pc/pc_kbc.h"

namespace {

struct arrival {
    uint8_t byte;
    int64_t at;
};

std::vector<arrival> arrivals;
// When false, the handler leaves the byte in the buffer and logs 0 in its place.
bool read_in_handler = true;

void keyboard_irq()
{
    // Braced initialisers are evaluated left to right, so the time logged is the one just after
    // the read, from which the next byte's line time runs.
    if (read_in_handler)
        arrivals.push_back({inportb(0x60), pc_now_ns()});
    else
        arrivals.push_back({0, pc_now_ns()});
    // Sent even when the byte was not read, so a missing second interrupt is due to the full
    // buffer and not to the interrupt controller.
    outportb(0x20, 0x20);
}

void fresh()
{
    pc_reset_with({"QUILLAMO_PC_CLOCK=virtual"});
    arrivals.clear();
    read_in_handler = true;
    _go32_dpmi_seginfo v{};
    v.pm_offset = reinterpret_cast<uintptr_t>(&keyboard_irq);
    v.pm_selector = _go32_my_cs();
    _go32_dpmi_set_protected_mode_interrupt_vector(9, &v);
}

void feed(std::vector<uint8_t> bytes)
{
    pc_keyboard_feed(bytes.data(), bytes.size());
}

TEST(PcKbc, OneBytePerInterruptAtTheLinesPace)
{
    fresh();
    feed({0xe0, 0x48, 0xe0, 0xc8});
    pc_run_for(10 * PC_NS_PER_MS);
    ASSERT_EQ(arrivals.size(), 4u);
    const uint8_t expected[] = {0xe0, 0x48, 0xe0, 0xc8};
    for (size_t i = 0; i < 4; i++) {
        EXPECT_EQ(arrivals[i].byte, expected[i]);
        if (i == 0)
            continue;
        // The next byte comes a line time after the handler read the last one.
        EXPECT_GE(arrivals[i].at - arrivals[i - 1].at, PC_KBC_BYTE_NS);
        // The 20 us allow for the port accesses and handling around each byte.
        EXPECT_LT(arrivals[i].at - arrivals[i - 1].at, PC_KBC_BYTE_NS + 20 * PC_NS_PER_US);
    }
}

TEST(PcKbc, NextByteWaitsUntilTheBufferIsRead)
{
    fresh();
    read_in_handler = false;
    feed({0x1e, 0x9e});
    pc_run_for(10 * PC_NS_PER_MS);
    EXPECT_EQ(arrivals.size(), 1u);
    EXPECT_EQ(inportb(0x64) & 0x01, 0x01);  // output buffer full
    EXPECT_EQ(inportb(0x60), 0x1e);
    EXPECT_EQ(inportb(0x64) & 0x01, 0x00);
    // Stops 10 us short of a line time after the read above, so the second byte must still be on
    // its way.
    pc_run_for(PC_KBC_BYTE_NS - 10 * PC_NS_PER_US);
    EXPECT_EQ(arrivals.size(), 1u);
    pc_run_for(10 * PC_NS_PER_MS);
    EXPECT_EQ(arrivals.size(), 2u);
    EXPECT_EQ(inportb(0x60), 0x9e);
    EXPECT_EQ(inportb(0x60), 0x9e);  // reading an empty buffer gives the last byte
}

TEST(PcKbc, LedCommandIsAcknowledgedTwice)
{
    fresh();
    // The command and its data byte are each answered with 0xfa, so one LED change makes two
    // arrivals.
    outportb(0x60, 0xed);
    outportb(0x60, 0x05);
    pc_run_for(10 * PC_NS_PER_MS);
    ASSERT_EQ(arrivals.size(), 2u);
    EXPECT_EQ(arrivals[0].byte, 0xfa);
    EXPECT_EQ(arrivals[1].byte, 0xfa);
    EXPECT_EQ(pc_kbc_leds(), 0x05);
    outportb(0x60, 0xed);
    outportb(0x60, 0x00);
    pc_run_for(10 * PC_NS_PER_MS);
    EXPECT_EQ(arrivals.size(), 4u);
    EXPECT_EQ(pc_kbc_leds(), 0x00);
}

TEST(PcKbc, BiosHandlerSwallowsBytes)
{
    // Without fresh, the interrupt stays with the handler the reset provides.
    pc_reset_with({"QUILLAMO_PC_CLOCK=virtual"});
    uint8_t key = 0x1c;
    pc_keyboard_feed(&key, 1);
    EXPECT_EQ(pc_kbc_queued(), 1u);
    pc_run_for(PC_NS_PER_MS);
    EXPECT_EQ(pc_kbc_queued(), 0u);
    EXPECT_EQ(inportb(0x64), 0x14);  // empty again, system flag, not inhibited
}

TEST(PcKbc, NothingArrivesWhileInterruptsAreDisabled)
{
    fresh();
    disable();
    feed({0x39});
    pc_run_for(5 * PC_NS_PER_MS);
    EXPECT_TRUE(arrivals.empty());
    EXPECT_EQ(inportb(0x64) & 0x01, 0x01);
    // The byte already waits in the buffer; its interrupt is held and delivered by enable itself,
    // with no clock run in between.
    enable();
    ASSERT_EQ(arrivals.size(), 1u);
    EXPECT_EQ(arrivals[0].byte, 0x39);
}

}  // namespace
