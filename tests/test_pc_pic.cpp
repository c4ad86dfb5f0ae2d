#include <gtest/gtest.h>

#include <vector>

#include "pc/djgpp.h"
#include "pc/pc.h"
#include "pc/pc_cpu.h"
#include "pc/pc_pic.h"

namespace {

// What the handlers saw, in order.
std::vector<int> delivered;
bool flag_in_handler = true;
bool send_eoi = true;
// Raised by the IRQ 1 handler after it enabled interrupts, to test nesting.
std::vector<int> raise_inside;
std::vector<int> depth_seen;

void eoi_for(int irq)
{
    if (!send_eoi)
        return;
    if (irq >= 8)
        outportb(0xa0, 0x20);
    outportb(0x20, 0x20);
}

template <int IRQ>
void record()
{
    delivered.push_back(IRQ);
    depth_seen.push_back(pc_cpu_depth());
    flag_in_handler = pc_cpu_iflag();
    eoi_for(IRQ);
}

void nesting_irq1()
{
    delivered.push_back(1);
    for (int irq : raise_inside)
        pc_pic_raise(irq);
    raise_inside.clear();
    enable();
    delivered.push_back(-1);  // back in the IRQ 1 handler
    outportb(0x20, 0x20);
}

template <int... I>
void install_all(std::integer_sequence<int, I...>)
{
    void (*handlers[])() = {&record<I>...};
    for (int irq = 0; irq < 16; irq++) {
        _go32_dpmi_seginfo v{};
        v.pm_offset = reinterpret_cast<uintptr_t>(handlers[irq]);
        v.pm_selector = _go32_my_cs();
        _go32_dpmi_set_protected_mode_interrupt_vector(irq < 8 ? 8 + irq : 0x70 + irq - 8, &v);
    }
}

// A fresh machine with every line unmasked and a recording handler on each.
void fresh()
{
    pc_reset_with({"QUILLAMO_PC_CLOCK=virtual"});
    install_all(std::make_integer_sequence<int, 16>{});
    outportb(0x21, 0x00);
    outportb(0xa1, 0x00);
    delivered.clear();
    depth_seen.clear();
    raise_inside.clear();
    send_eoi = true;
    flag_in_handler = true;
}

void raise_blocked(const std::vector<int> &irqs)
{
    disable();
    for (int irq : irqs)
        pc_pic_raise(irq);
}

TEST(PcPic, PendingRequestsAreDeliveredByPriority)
{
    struct {
        std::vector<int> raised;
        std::vector<int> order;
    } cases[] = {
        {{3, 1, 5}, {1, 3, 5}},
        {{7, 0}, {0, 7}},
        // The slave sits on the master's line 2: above 3-7, below 0 and 1.
        {{4, 9, 1}, {1, 9, 4}},
        {{15, 8, 12}, {8, 12, 15}},
    };
    for (const auto &c : cases) {
        fresh();
        raise_blocked(c.raised);
        EXPECT_TRUE(delivered.empty());  // nothing while the flag is clear
        enable();
        EXPECT_EQ(delivered, c.order);
    }
}

TEST(PcPic, HandlerRunsWithTheFlagClearedAndTheFlagComesBack)
{
    fresh();
    EXPECT_EQ(disable(), 1);
    EXPECT_EQ(disable(), 0);
    pc_pic_raise(3);
    EXPECT_EQ(enable(), 0);
    EXPECT_EQ(delivered, std::vector<int>{3});
    EXPECT_FALSE(flag_in_handler);
    EXPECT_TRUE(pc_cpu_iflag());
    EXPECT_EQ(enable(), 1);
}

TEST(PcPic, RequestsThatPileUpCollapseIntoOne)
{
    fresh();
    raise_blocked({3, 3, 3, 5, 5});
    enable();
    EXPECT_EQ(delivered, (std::vector<int>{3, 5}));
}

TEST(PcPic, MaskedRequestStaysLatchedUntilUnmasked)
{
    fresh();
    outportb(0x21, 0x08);  // mask IRQ 3
    pc_pic_raise(3);
    pc_pic_raise(4);
    enable();  // an entry point: requests are delivered only at one
    EXPECT_EQ(delivered, std::vector<int>{4});
    EXPECT_EQ(pc_pic_irr(0), 0x08);
    outportb(0x21, 0x00);
    EXPECT_EQ(delivered, (std::vector<int>{4, 3}));
    EXPECT_EQ(pc_pic_irr(0), 0x00);
}

TEST(PcPic, InServiceLineBlocksItselfAndLowerUntilEoi)
{
    fresh();
    send_eoi = false;
    raise_blocked({3});
    enable();
    EXPECT_EQ(pc_pic_isr(0), 0x08);
    send_eoi = true;
    pc_pic_raise(3);  // same priority: waits
    pc_pic_raise(6);  // lower: waits
    pc_pic_raise(1);  // higher: passes at once
    enable();
    EXPECT_EQ(delivered, (std::vector<int>{3, 1}));
    outportb(0x20, 0x63);  // specific EOI for line 3
    EXPECT_EQ(delivered, (std::vector<int>{3, 1, 3, 6}));
    EXPECT_EQ(pc_pic_isr(0), 0x00);
}

TEST(PcPic, NonSpecificEoiEndsTheHighestInService)
{
    fresh();
    send_eoi = false;
    raise_blocked({5});
    enable();
    raise_blocked({2});  // line 2 with nothing on the slave
    enable();
    EXPECT_EQ(pc_pic_isr(0), 0x24);
    outportb(0x20, 0x20);
    EXPECT_EQ(pc_pic_isr(0), 0x20);
    outportb(0x20, 0x20);
    EXPECT_EQ(pc_pic_isr(0), 0x00);
}

TEST(PcPic, HandlerThatEnablesIsNestedOnlyByHigherPriority)
{
    fresh();
    _go32_dpmi_seginfo v{};
    v.pm_offset = reinterpret_cast<uintptr_t>(&nesting_irq1);
    v.pm_selector = _go32_my_cs();
    _go32_dpmi_set_protected_mode_interrupt_vector(9, &v);
    raise_inside = {3, 1, 0};  // lower, equal, higher
    raise_blocked({1});
    enable();
    // IRQ 0 nests inside IRQ 1 (depth 2); IRQ 1 again and IRQ 3 wait for the EOI.
    EXPECT_EQ(delivered, (std::vector<int>{1, 0, -1, 1, -1, 3}));
    EXPECT_EQ(depth_seen.front(), 2);
}

TEST(PcPic, Ocw3SelectsWhichRegisterTheCommandPortReads)
{
    fresh();
    send_eoi = false;
    outportb(0x21, 0x10);  // mask IRQ 4 so that it stays requested
    pc_pic_raise(4);
    raise_blocked({3});
    enable();
    outportb(0x20, 0x0a);
    EXPECT_EQ(inportb(0x20), 0x10);  // request register
    outportb(0x20, 0x0b);
    EXPECT_EQ(inportb(0x20), 0x08);  // in-service register
    EXPECT_EQ(inportb(0x21), 0x10);
}

TEST(PcPic, InitialisationMovesTheVectorBase)
{
    fresh();
    outportb(0x20, 0x11);  // ICW1: cascade, ICW4 follows
    outportb(0x21, 0x50);  // ICW2: vectors 50h-57h
    outportb(0x21, 0x04);
    outportb(0x21, 0x01);
    EXPECT_EQ(pc_pic_imr(0), 0x00);
    disable();
    pc_pic_raise(3);
    EXPECT_EQ(pc_pic_acknowledge(), 0x53);
}

}  // namespace
