#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pc/djgpp.h"
#include "pc/pc.h"
#include "pc/pc_audit.h"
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

// The chip needs 3.3 us after an index write and 23 us after a data write;
// each port access takes 1 us on the virtual clock.
TEST(PcOpl, WritesWhileTheChipIsBusyAreCounted)
{
    struct step {
        uint16_t port;
        int reads_after;  // status reads before the next step
    };
    struct {
        const char *what;
        std::vector<step> steps;
        uint64_t early;
    } cases[] = {
        {"index, 3 reads, data, 22 reads, index", {{0x388, 3}, {0x389, 22}, {0x388, 0}}, 0},
        {"data right after the index", {{0x388, 0}, {0x389, 0}}, 1},
        {"data 3 us after the index", {{0x388, 2}, {0x389, 0}}, 1},
        {"index 22 us after the data", {{0x388, 3}, {0x389, 21}, {0x388, 0}}, 1},
        {"bank 1 is the same chip", {{0x388, 3}, {0x389, 0}, {0x38a, 0}}, 1},
        {"each of a burst", {{0x388, 0}, {0x389, 0}, {0x388, 0}, {0x389, 0}}, 3},
        // The chip stays busy for the data write's time, even through an index
        // write that came early.
        {"data, index early, data 7 us later", {{0x389, 0}, {0x388, 6}, {0x389, 0}}, 2},
    };
    for (const auto &c : cases) {
        pc_reset_with({"QUILLAMO_PC_CLOCK=virtual"});
        for (const step &s : c.steps) {
            outportb(s.port, 0x20);
            for (int i = 0; i < s.reads_after; i++)
                inportb(0x388);
        }
        EXPECT_EQ(pc_opl_early_writes(), c.early) << c.what;
        std::string line = "\nopl_early_writes=" + std::to_string(c.early) + "\n";
        EXPECT_NE(pc_audit_text().find(line), std::string::npos) << c.what;
    }

    // The driver's protocol, and the detection with its timer wait, are in time.
    pc_reset_with({"QUILLAMO_PC_CLOCK=virtual"});
    detect();
    for (uint16_t r = 0x20; r < 0x1f6; r++)
        opl_write(r, 0x01);
    EXPECT_EQ(pc_opl_early_writes(), 0u);
}

TEST(PcOpl, HostClockCountsNoEarlyWrites)
{
    pc_reset_with({"QUILLAMO_PC_CLOCK=host"});
    for (int i = 0; i < 10; i++) {
        outportb(0x388, 0x20);
        outportb(0x389, 0x00);
    }
    EXPECT_EQ(pc_opl_early_writes(), 0u);
}

}  // namespace
