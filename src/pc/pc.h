// The stand-in PC as the rest of the program and the tests see it: starting
// and stopping the machine, its time and retrace count, running it, feeding it
// input, and hearing its speaker. The DOS drivers reach the machine only
// through djgpp.h, which also declares the two hooks for what a DOS program
// does without calling anything (pc_chain_vector, pc_idle).
//
// The machine is configured by its QUILLAMO_PC_ environment variables, read
// once when it starts (see pc_settings.h). It starts by itself at the first
// call into it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "pc/djgpp.h"

// Machine time is counted in nanoseconds from the machine's start.
constexpr int64_t PC_NS_PER_US = 1000;
constexpr int64_t PC_NS_PER_MS = 1000000;
constexpr int64_t PC_NS_PER_S = 1000000000;

// What one call costs on the virtual clock: a port access (an ISA bus cycle),
// changing the interrupt flag, and a BIOS, DOS or DPMI service (a switch to
// real mode and back).
constexpr int64_t PC_PORT_COST_NS = 1000;
constexpr int64_t PC_FLAG_COST_NS = 100;
constexpr int64_t PC_CALL_COST_NS = 10000;
// A run of this many reads that each found the same value as the read of the
// same source before it (with nothing else in between) is a poll that waits:
// the next read of the run is made at the next device event.
constexpr int PC_POLL_REPEATS = 64;

// Starts the machine (reading its settings) unless it runs; stops it (closing
// its files and pseudo-terminals) if it runs. Both may be called any number of
// times.
void pc_start();
void pc_stop();
// A fresh machine, as at power-on: stops it and starts it again with the
// environment read anew. Every device is back in its start state.
void pc_reset();
// The same, but the settings are the given "QUILLAMO_PC_NAME=value" entries
// and the defaults, whatever the environment says (for tests).
void pc_reset_with(const std::vector<std::string> &settings);

int64_t pc_now_ns();
// Vertical retraces begun since the machine started; retrace 1 is the first.
uint64_t pc_retrace_count();

// Runs the machine, delivering interrupts as they come, for ns of machine time;
// until n more retraces have begun; or until done() holds (checked after every
// device event), at most for limit_ns. pc_run_until returns done().
void pc_run_for(int64_t ns);
void pc_run_retraces(uint64_t n);
bool pc_run_until(const std::function<bool()> &done, int64_t limit_ns);

// Input from the front or the input script: set-1 scan-code bytes for the
// keyboard, and the mouse pointer at screen pixel x, y (320 x 200) with the
// buttons down (1 left, 2 right, 4 middle).
void pc_keyboard_feed(const uint8_t *bytes, size_t count);
void pc_mouse_input(int32_t x, int32_t y, uint8_t buttons);

// The PC speaker's cone: whether it is pushed out now, and the share of the
// time in [from_ns, to_ns) during which it was (0 to 1), for sound output.
// The history reaches back a few thousand changes of the speaker's setting.
bool pc_speaker_level();
double pc_speaker_duty(int64_t from_ns, int64_t to_ns);
