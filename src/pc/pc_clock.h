// Machine time and the two clocks.
//
// Virtual clock (deterministic): time moves only inside the machine, by a
// fixed cost per call (pc.h), and a poll that finds nothing new jumps to the
// next device event. Host clock: machine time follows the monotonic clock;
// where the program waits, the machine sleeps until the next device event.
//
// Either way time moves through pc_clock_advance_to, which carries out the
// device events in their order and delivers pending interrupts after each, so
// a handler runs at the time its request came.
//
// Poll rule: a read whose value equals the last read of the same source,
// within an unbroken run of reads (up to four sources, so a loop that tests two
// status registers counts too), repeats. After PC_POLL_REPEATS repeats, the
// next read of the run first waits for the next device event, and so again
// once every source has been read once more without a change. A write, any
// other call, a changed value or an interrupt ends the run. Short delay loops
// (a few dozen reads) so keep their fixed cost.
#pragma once

#include <cstdint>

void pc_clock_reset(bool host_clock);
int64_t pc_clock_now();
bool pc_clock_is_host();

// Entry of a call that is not a read: its cost, then pending interrupts. A
// call that changes nothing a poll could watch (the interrupt flag) leaves the
// poll run alone. What the call does after its entry may change any device
// (see pc_clock_machine_changed).
void pc_clock_enter(int64_t cost, bool ends_poll_run = true);
// Entry of a read from source (a port number, or one of the PC_SOURCE_ values);
// pc_clock_read_done reports what it found, for the poll rule.
void pc_clock_enter_read(int64_t cost);
void pc_clock_read_done(uint32_t source, uint32_t value);
// An interrupt, a write or another call: the program may have seen a change.
void pc_clock_break_run();

// Sources of reads that are not ports.
constexpr uint32_t PC_SOURCE_BIOS_TICKS = 0x10000;

// Waits for the next device event (no further than limit), then delivers
// pending interrupts.
void pc_clock_wait(int64_t limit);
// Carries out every device event up to t, delivering interrupts after each.
void pc_clock_advance_to(int64_t t);
// The earliest event of any device. The clock keeps it between entries, and
// lets the reads of a poll take a short way while nothing can be due; what
// may move a device's next event or let an interrupt pass outside an entry's
// own steps (a read that changes a device, a request, input from outside the
// machine) says so with pc_clock_machine_changed.
int64_t pc_clock_next_edge();
void pc_clock_machine_changed();

// Host clock: what the front calls instead of sleeping, so it can serve its
// window while the machine waits (at most max_ns). Null: a plain sleep.
void pc_clock_set_wait_hook(void (*hook)(int64_t max_ns));
