// The Yamaha OPL2 (YM3812) or OPL3 (YMF262) at ports 0x388-0x38B.
//
// 0x388/0x389 are bank 0's index and data, 0x38A/0x38B bank 1's (OPL3 only:
// an OPL2 does not answer them). Reading 0x388 gives the status: bit 7 IRQ
// (a timer flag is up), bit 6 timer 1 overflowed, bit 5 timer 2 overflowed;
// an OPL2 also reads 1 in bits 1 and 2, an OPL3 0. Register 4 of bank 0
// drives the timers: bit 7 clears the flags (the other bits are then ignored),
// bits 6 and 5 mask the flags of timers 1 and 2, bits 0 and 1 start them.
// Timer 1 overflows every (256 - register 2) x 80 us, timer 2 every
// (256 - register 3) x 320 us, from its start. Every other register write
// goes to the chip's sound (pc_opl3_synth.h: an OPL2 is that model with one
// bank), which the machine's sound output mixes with the speaker's
// (pc_sound.h); the register files are also kept here, and the channels keyed
// on (registers B0h-B8h bit 5) are counted.
//
// The chip is busy for 3.3 us after an index write and for 23 us after a data
// write (the OPL2's timing, which programs keep for both chips); a write to
// any of its ports while it is busy may be lost on a real chip. The machine
// keeps the write but counts it as early. Only the virtual clock, where each
// port access takes an ISA bus cycle, can tell: on the host clock a port
// access takes far less host time than that, so nothing is counted there.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pc/pc_machine.h"

extern const pc_device pc_opl_device;

// A register of bank 0 or 1 as last written.
uint8_t pc_opl_register(int bank, uint8_t index);
// Channels with key-on set, in both banks.
int pc_opl_keyed();
// Writes that came while the chip was still busy with the one before.
uint64_t pc_opl_early_writes();
// The chip's next frames of sound (left and right interleaved, at 49,716 a
// second); silence without a chip.
void pc_opl_render(int16_t *stereo, size_t frames);
