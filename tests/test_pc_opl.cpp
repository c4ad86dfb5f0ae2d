#include <gtest/gtest.h>

#include <string>

#include "pc/djgpp.h"
#include "pc/pc.h"
#include "pc/pc_opl.h"

namespace {

// The write protocol of the OPL driver: index, 6 status reads, data, 36 reads.
void opl_write(uint16_t reg, uint8_t value)
{
    uint16_t index_port = reg & 0x100 ? 0x38a : 0x388;
    outportb(index_port, static_cast<uint8_t>(reg));
    for (int i = 0; i < 6; i++)
        inportb(index_port);
    outportb(static_cast<uint16_t>(index_port + 1), value);
    for (int i = 0; i < 36; i++)
        inportb(index_port);
}

struct detection {
    uint8_t s1, s2;
};

// The standard detection: reset both timers and the flags, start timer 1 at
// 0xFF (80 us), wait a millisecond, read the status.
detection detect()
{
    detection d{};
    opl_write(4, 0x60);
    opl_write(4, 0x80);
    d.s1 = inportb(0x388);
    opl_write(2, 0xff);
    opl_write(4, 0x21);
    pc_run_for(PC_NS_PER_MS);
    d.s2 = inportb(0x388);
    opl_write(4, 0x60);
    opl_write(4, 0x80);
    return d;
}

TEST(PcOpl, DetectionTellsOpl3Opl2AndNone)
{
    struct {
        const char *kind;
        uint8_t s1, s2;
    } cases[] = {
        {"opl3", 0x00, 0xc0},
        {"opl2", 0x06, 0xc6},
        {"none", 0xff, 0xff},
    };
    for (const auto &c : cases) {
        pc_reset_with({"QUILLAMO_PC_CLOCK=virtual", std::string("QUILLAMO_PC_OPL=") + c.kind});
        detection d = detect();
        EXPECT_EQ(d.s1, c.s1) << c.kind;
        EXPECT_EQ(d.s2, c.s2) << c.kind;
        EXPECT_EQ(inportb(0x388), c.s1) << c.kind;  // flags cleared again
    }
}

TEST(PcOpl, WriteProtocolCostsItsReads)
{
    pc_reset_with({"QUILLAMO_PC_CLOCK=virtual"});
    int64_t t0 = pc_now_ns();
    opl_write(0x20, 0x01);
    // 2 writes and 42 reads: the delay reads are no poll that waits.
    EXPECT_EQ(pc_now_ns() - t0, 44 * PC_PORT_COST_NS);
}

TEST(PcOpl, TimerOverflowTimesAndMasks)
{
    pc_reset_with({"QUILLAMO_PC_CLOCK=virtual"});
    opl_write(3, 0xfe);  // timer 2: 2 x 320 us
    opl_write(4, 0x42);  // mask timer 1, start timer 2
    int64_t started = pc_now_ns() - 36 * PC_PORT_COST_NS;
    while (!(inportb(0x388) & 0x20)) {
    }
    EXPECT_EQ(pc_now_ns(), started + 640 * PC_NS_PER_US);
    EXPECT_EQ(inportb(0x388), 0xa0);
    opl_write(4, 0x80);
    EXPECT_EQ(inportb(0x388), 0x00);
    opl_write(2, 0x00);
    opl_write(4, 0x61);  // timer 1 runs but its flag is masked
    pc_run_for(50 * PC_NS_PER_MS);
    EXPECT_EQ(inportb(0x388), 0x00);
}

TEST(PcOpl, BanksAndKeyOnCount)
{
    pc_reset_with({"QUILLAMO_PC_CLOCK=virtual"});
    opl_write(0xb0, 0x31);
    opl_write(0x1b8, 0x20);
    opl_write(0x105, 0x01);
    EXPECT_EQ(pc_opl_register(0, 0xb0), 0x31);
    EXPECT_EQ(pc_opl_register(1, 0xb8), 0x20);
    EXPECT_EQ(pc_opl_register(1, 0x05), 0x01);
    EXPECT_EQ(pc_opl_keyed(), 2);
    opl_write(0xb0, 0x11);
    EXPECT_EQ(pc_opl_keyed(), 1);

    pc_reset_with({"QUILLAMO_PC_CLOCK=virtual", "QUILLAMO_PC_OPL=opl2"});
    opl_write(0xb0, 0x20);
    opl_write(0x1b0, 0x20);  // an OPL2 has no second bank
    EXPECT_EQ(pc_opl_keyed(), 1);
    EXPECT_EQ(inportb(0x38a), 0xff);
}

}  // namespace
