// The 8254 programmable interval timer: channel 0 (IRQ0) and channel 2 (the
// speaker, gated by port 0x61 bit 0) at ports 0x40, 0x42 and the control port
// 0x43. Channel 1 (memory refresh) is not modelled: its port reads 0.
//
// Counting runs at 1,193,182 Hz from the machine's start; tick k begins at
// the first nanosecond at or after k / 1193182 s. Modes 0 (interrupt on
// terminal count), 2 (rate generator) and 3 (square wave) count as the chip
// does; modes 1, 4 and 5 are accepted but keep OUT high. Counts 1 to 65536 (0
// means 65536); BCD counting is stored but counts in binary. A control word
// stops the channel until its count is written; the count then loads at the
// next tick. A count written again without a control word restarts mode 0 and,
// in modes 2 and 3, takes over at the end of the current period. The counter
// latch command and counter reads work; the 8254 read-back command is ignored.
#pragma once

#include <cstdint>

#include "pc/pc_machine.h"

constexpr uint32_t PC_PIT_HZ = 1193182;

struct pc_pit_channel {
    uint8_t mode;    // 0-5
    uint8_t access;  // 1 low byte, 2 high byte, 3 low then high
    bool bcd;
    bool write_high_next;  // access 3: the next data write is the high byte
    bool read_high_next;
    uint8_t write_low;
    bool latched;
    uint16_t latch;
    uint32_t count;    // the count in use, 1-65536
    bool counting;     // a count is loaded
    int64_t origin;    // tick at which it was loaded: the first period starts here
    bool gate;
    bool stopped_out;  // OUT before the count loads, and in mode 0 while the gate is low
    int64_t remaining; // mode 0 with the gate low: ticks still to the terminal count
    bool pending;      // modes 2, 3: a new count waits for the end of the period
    uint32_t pending_count;
    int64_t pending_at;
    int64_t done_tick;  // channel 0: periods ending up to here have raised IRQ0
};

extern const pc_device pc_pit_device;

// The tick running at machine time ns, and the time tick k begins.
int64_t pc_pit_tick_at(int64_t ns);
int64_t pc_pit_time_of_tick(int64_t tick);

// Channel 0 or 2 as it is now.
const pc_pit_channel *pc_pit_channel_state(int channel);
// OUT of a channel now, and for a channel record: during tick k, and the
// number of ticks in [from, to) during which OUT is high.
bool pc_pit_out(int channel);
bool pc_pit_out_at(const pc_pit_channel *c, int64_t tick);
int64_t pc_pit_high_ticks(const pc_pit_channel *c, int64_t from, int64_t to);

// Channel 2's gate (port 0x61 bit 0).
void pc_pit_set_gate2(bool on);
