// The vertical retrace of the VGA in mode 13h's timing: a 25.175 MHz dot
// clock, 800 dots a line, 449 lines a frame (14.268 ms, 70.086 Hz), with the
// vertical retrace over lines 412 and 413 (63.6 us). The first frame starts
// with the machine; retrace n (from 1) starts at dot (n - 1) x 359,200 +
// 329,600.
//
// The retrace belongs to the machine's core because the input script, the
// captures and the power-off count retraces. At each retrace start the count
// goes up, the input script's events for it are fed, and the start hooks run
// (the VGA latches its start address there); at each end the end hooks run,
// and after the QUILLAMO_PC_POWER_OFF-th the machine switches off.
#pragma once

#include <cstdint>

#include "pc/pc_machine.h"

constexpr int64_t PC_VGA_DOT_HZ = 25175000;
constexpr int64_t PC_VGA_LINE_DOTS = 800;
constexpr int64_t PC_VGA_FRAME_DOTS = 449 * PC_VGA_LINE_DOTS;
constexpr int64_t PC_RETRACE_START_DOT = 412 * PC_VGA_LINE_DOTS;
constexpr int64_t PC_RETRACE_DOTS = 2 * PC_VGA_LINE_DOTS;

extern const pc_device pc_retrace_device;

// When retrace n (from 1) starts and ends.
int64_t pc_retrace_start_ns(uint64_t n);
int64_t pc_retrace_end_ns(uint64_t n);
// A vertical retrace is running now (input status bit 3).
bool pc_retrace_active();
// The first retrace that starts after time t.
void pc_retrace_next_window(int64_t t, int64_t *start, int64_t *end);

// Hooks called with the retrace's number; devices register them in their
// reset (the machine's reset empties the lists). They run while the machine
// carries out its events, so they change device state directly and must not
// call the machine's entry points (port I/O, BIOS calls).
void pc_retrace_on_start(void (*hook)(uint64_t retrace));
void pc_retrace_on_end(void (*hook)(uint64_t retrace));

// Switches the machine off (exit status 124) once the power-off retrace has
// ended: at the next entry point outside interrupt handlers, or at any entry
// point when a handler has kept it waiting 100 ms.
void pc_retrace_check_power_off();
// A switch-off is due and waits for an entry point where it may happen.
bool pc_retrace_power_off_pending();
