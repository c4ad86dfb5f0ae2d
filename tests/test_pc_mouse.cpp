#include <gtest/gtest.h>

#include "pc/djgpp.h"
#include "pc/pc.h"

namespace {

REGS mouse_call(uint16_t ax, uint16_t bx = 0)
{
    REGS r{};
    r.x.ax = ax;
    r.x.bx = bx;
    int86(0x33, &r, &r);
    return r;
}

TEST(PcMouse, ResetAnswersPresenceAndThreeButtons)
{
    pc_reset_with({"QUILLAMO_PC_CLOCK=virtual"});
    REGS r = mouse_call(0x0000);
    EXPECT_EQ(r.x.ax, 0xffff);
    EXPECT_EQ(r.x.bx, 3);

    pc_reset_with({"QUILLAMO_PC_CLOCK=virtual", "QUILLAMO_PC_MOUSE=0"});
    r = mouse_call(0x0000);
    EXPECT_EQ(r.x.ax, 0x0000);
    pc_mouse_input(100, 50, 1);
    r = mouse_call(0x0003, 0x1234);
    EXPECT_EQ(r.x.bx, 0x1234);  // no driver: nothing changes
}

// As a mouse driver does, the reset puts the pointer in the middle of its
// range, wherever it was; input moves it on from there.
TEST(PcMouse, ResetCentresThePointer)
{
    pc_reset_with({"QUILLAMO_PC_CLOCK=virtual"});
    pc_mouse_input(10, 20, 0);
    REGS r = mouse_call(0x0000);
    EXPECT_EQ(r.x.ax, 0xffff);
    r = mouse_call(0x0003);
    EXPECT_EQ(r.x.cx, 320);
    EXPECT_EQ(r.x.dx, 100);
    EXPECT_EQ(r.x.bx, 0);
    pc_mouse_input(30, 40, 0);
    r = mouse_call(0x0003);
    EXPECT_EQ(r.x.cx, 60);
    EXPECT_EQ(r.x.dx, 40);
    mouse_call(0x0000);
    EXPECT_EQ(mouse_call(0x0003).x.cx, 320);
}

TEST(PcMouse, PositionInModeThirteenUnits)
{
    pc_reset_with({"QUILLAMO_PC_CLOCK=virtual"});
    mouse_call(0x0000);
    REGS r = mouse_call(0x0003);
    EXPECT_EQ(r.x.cx, 320);
    EXPECT_EQ(r.x.dx, 100);
    pc_mouse_input(0, 0, 0);
    r = mouse_call(0x0003);
    EXPECT_EQ(r.x.cx, 0);
    EXPECT_EQ(r.x.dx, 0);
    pc_mouse_input(319, 199, 4);
    r = mouse_call(0x0003);
    EXPECT_EQ(r.x.cx, 638);
    EXPECT_EQ(r.x.dx, 199);
    EXPECT_EQ(r.x.bx, 4);
    pc_mouse_input(500, -3, 0);  // kept on the screen
    r = mouse_call(0x0003);
    EXPECT_EQ(r.x.cx, 638);
    EXPECT_EQ(r.x.dx, 0);
}

TEST(PcMouse, PressAndReleaseCountsPerButton)
{
    pc_reset_with({"QUILLAMO_PC_CLOCK=virtual"});
    mouse_call(0x0000);
    pc_mouse_input(10, 20, 1);  // left down
    pc_mouse_input(11, 21, 0);  // left up
    pc_mouse_input(12, 22, 1);  // a double click
    pc_mouse_input(13, 23, 2);  // left up, right down
    REGS r = mouse_call(0x0005, 0);
    EXPECT_EQ(r.x.ax, 2);  // buttons down now
    EXPECT_EQ(r.x.bx, 2);
    EXPECT_EQ(r.x.cx, 24);  // where the last press happened
    EXPECT_EQ(r.x.dx, 22);
    EXPECT_EQ(mouse_call(0x0005, 0).x.bx, 0);  // counted once
    r = mouse_call(0x0006, 0);
    EXPECT_EQ(r.x.bx, 2);
    EXPECT_EQ(r.x.cx, 26);
    EXPECT_EQ(r.x.dx, 23);
    EXPECT_EQ(mouse_call(0x0005, 1).x.bx, 1);
    EXPECT_EQ(mouse_call(0x0006, 1).x.bx, 0);
    EXPECT_EQ(mouse_call(0x0005, 2).x.bx, 0);
    pc_mouse_input(13, 23, 0);
    mouse_call(0x0000);  // the reset clears the counts
    EXPECT_EQ(mouse_call(0x0006, 1).x.bx, 0);
}

}  // namespace
