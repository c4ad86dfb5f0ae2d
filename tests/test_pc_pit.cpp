#include <gtest/gtest.h>

#include "pc/djgpp.h"
#include "pc/pc.h"
#include "pc/pc_pit.h"

namespace {

int ticks = 0;

void counting_irq0()
{
    ticks++;
    outportb(0x20, 0x20);
}

void fresh()
{
    pc_reset_with({"QUILLAMO_PC_CLOCK=virtual"});
    ticks = 0;
}

void install_counter()
{
    _go32_dpmi_seginfo v{};
    v.pm_offset = reinterpret_cast<uintptr_t>(&counting_irq0);
    v.pm_selector = _go32_my_cs();
    _go32_dpmi_set_protected_mode_interrupt_vector(8, &v);
}

void program(uint16_t control_port, uint8_t command, uint16_t data_port, uint32_t divisor)
{
    outportb(control_port, command);
    outportb(data_port, static_cast<uint8_t>(divisor));
    outportb(data_port, static_cast<uint8_t>(divisor >> 8));
}

// Rising edges of port 0x61 bit 5 seen by a program polling it for ns.
int poll_rising_edges(int64_t ns)
{
    int64_t end = pc_now_ns() + ns;
    bool last = inportb(0x61) & 0x20;
    int edges = 0;
    while (pc_now_ns() < end) {
        bool now = inportb(0x61) & 0x20;
        edges += now && !last;
        last = now;
    }
    return edges;
}

TEST(PcPit, Channel0InterruptsInOneSecond)
{
    // 1,193,182 input ticks a second: floor(1193181 / divisor) periods end in
    // the second after the count is written (it loads at the next tick).
    struct {
        uint8_t command;
        uint32_t divisor;
        int irqs;
    } cases[] = {
        {0x34, 1193, 1000},   // mode 2, the engine's 1 kHz rate
        {0x36, 1193, 1000},   // mode 3: the same rate
        {0x34, 74, 16124},    // the high rate
        {0x36, 74, 16124},
        {0x36, 0, 18},        // 0 is 65536: the BIOS's 18.2 Hz
    };
    for (const auto &c : cases) {
        fresh();
        install_counter();
        program(0x43, c.command, 0x40, c.divisor);
        pc_run_for(PC_NS_PER_S);
        EXPECT_EQ(ticks, c.irqs) << "command " << int(c.command) << " divisor " << c.divisor;
        const pc_pit_channel *ch = pc_pit_channel_state(0);
        EXPECT_EQ(ch->count, c.divisor ? c.divisor : 65536u);
        EXPECT_EQ(ch->mode, (c.command >> 1) & 7);
    }
}

TEST(PcPit, BiosLeavesChannel0At18Hz)
{
    fresh();
    install_counter();
    pc_run_for(10 * PC_NS_PER_S);
    EXPECT_EQ(ticks, 182);  // 10 s x 1193182 / 65536 = 182.07
}

TEST(PcPit, NewDivisorWithoutControlWordWaitsForThePeriodEnd)
{
    fresh();
    install_counter();
    program(0x43, 0x34, 0x40, 10000);  // 8.38 ms periods
    pc_run_for(3 * PC_NS_PER_MS);
    outportb(0x40, 0xe8);  // 1000, low then high
    outportb(0x40, 0x03);
    pc_run_for(6 * PC_NS_PER_MS);  // still in the first long period
    EXPECT_EQ(ticks, 1);           // its end came at 8.38 ms
    pc_run_for(PC_NS_PER_MS);
    EXPECT_EQ(ticks, 2);           // now 0.84 ms periods
}

TEST(PcPit, Channel2SquareWaveShowsOnPort61)
{
    fresh();
    program(0x43, 0xb6, 0x42, 2712);  // 440 Hz, as the player sets a tone
    outportb(0x61, inportb(0x61) | 0x03);
    // 1193182 / 2712 = 439.97 periods a second: 44 in 100 ms.
    int edges = poll_rising_edges(100 * PC_NS_PER_MS);
    EXPECT_GE(edges, 43);
    EXPECT_LE(edges, 45);
    EXPECT_NEAR(pc_speaker_duty(pc_now_ns() - 100 * PC_NS_PER_MS, pc_now_ns()), 0.5, 0.01);
}

TEST(PcPit, GateLowHoldsOutHighAndStopsTheSpeaker)
{
    fresh();
    program(0x43, 0xb6, 0x42, 100);
    outportb(0x61, 0x01);  // gate on, speaker data off
    EXPECT_GT(poll_rising_edges(PC_NS_PER_MS), 5);
    int64_t t0 = pc_now_ns();
    pc_run_for(PC_NS_PER_MS);
    EXPECT_EQ(pc_speaker_duty(t0, pc_now_ns()), 0.0);
    outportb(0x61, 0x00);
    EXPECT_EQ(poll_rising_edges(PC_NS_PER_MS), 0);
    EXPECT_TRUE(inportb(0x61) & 0x20);
    EXPECT_FALSE(pc_speaker_level());
}

TEST(PcPit, SpeakerDutyFollowsItsHistory)
{
    fresh();
    program(0x43, 0xb6, 0x42, 1000);
    outportb(0x61, 0x03);
    int64_t tone = pc_now_ns();
    pc_run_for(20 * PC_NS_PER_MS);
    outportb(0x61, 0x02);  // gate low: OUT held high, the cone stays out
    int64_t held = pc_now_ns();
    EXPECT_TRUE(pc_speaker_level());
    pc_run_for(20 * PC_NS_PER_MS);
    outportb(0x61, 0x00);
    int64_t off = pc_now_ns();
    EXPECT_FALSE(pc_speaker_level());
    pc_run_for(10 * PC_NS_PER_MS);
    int64_t end = pc_now_ns();
    EXPECT_NEAR(pc_speaker_duty(tone, held), 0.5, 0.005);
    EXPECT_NEAR(pc_speaker_duty(held, off), 1.0, 0.001);
    EXPECT_EQ(pc_speaker_duty(off, end), 0.0);
    EXPECT_NEAR(pc_speaker_duty(tone, end), (10.0 + 20.0) / 50.0, 0.005);
}

TEST(PcPit, Mode2OutIsLowOneTickPerPeriod)
{
    fresh();
    program(0x43, 0xb4, 0x42, 100);
    outportb(0x61, 0x03);
    int64_t t0 = pc_now_ns() + 10 * PC_NS_PER_US;
    pc_run_for(20 * PC_NS_PER_MS);
    EXPECT_NEAR(pc_speaker_duty(t0, pc_now_ns()), 0.99, 0.001);
}

TEST(PcPit, Mode0OutRisesAtTheTerminalCount)
{
    fresh();
    outportb(0x61, 0x03);
    outportb(0x43, 0x90);  // channel 2, low byte only, mode 0: the sample setting
    EXPECT_FALSE(inportb(0x61) & 0x20);
    outportb(0x42, 200);
    int64_t written = pc_now_ns();
    // Loads at the next tick, then counts 200: OUT high 201 ticks after the
    // write. The poll waits for that edge, so it sees it the moment it comes.
    int64_t high_at = pc_pit_time_of_tick(pc_pit_tick_at(written) + 201);
    while (!(inportb(0x61) & 0x20)) {
    }
    EXPECT_EQ(pc_now_ns(), high_at);
    EXPECT_TRUE(pc_speaker_level());
    outportb(0x42, 37);  // every write starts a new pulse with OUT low
    EXPECT_FALSE(inportb(0x61) & 0x20);
    int64_t pulse_end = pc_pit_time_of_tick(pc_pit_tick_at(pc_now_ns() - PC_PORT_COST_NS) + 38);
    while (!(inportb(0x61) & 0x20)) {
    }
    EXPECT_GE(pc_now_ns(), pulse_end);
    EXPECT_LT(pc_now_ns(), pulse_end + PC_PORT_COST_NS);
}

TEST(PcPit, Port61KeepsTheLowBitsAndReadsOut2)
{
    fresh();
    outportb(0x61, 0xfc);
    EXPECT_EQ(inportb(0x61) & 0x0f, 0x0c);
    EXPECT_EQ(inportb(0x61) & 0xd0, 0x00);  // refresh and error bits read 0
    EXPECT_TRUE(inportb(0x61) & 0x20);     // channel 2 without a count: OUT high
}

TEST(PcPit, LatchedCountReadsLowThenHigh)
{
    fresh();
    program(0x43, 0x34, 0x40, 50000);
    pc_run_for(PC_NS_PER_MS);  // 1193 ticks
    outportb(0x43, 0x00);      // latch channel 0
    pc_run_for(PC_NS_PER_MS);  // the latch holds
    uint16_t count = inportb(0x40);
    count |= static_cast<uint16_t>(inportb(0x40) << 8);
    EXPECT_NEAR(count, 50000 - 1193, 3);
}

}  // namespace
