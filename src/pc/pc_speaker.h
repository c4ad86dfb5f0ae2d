// Port 0x61 (system control port B) and the PC speaker behind it.
//
// Writes: bit 0 gates timer channel 2, bit 1 enables the speaker data; bits 2
// and 3 are kept. Reads: bits 0-3 as written, bit 5 channel 2's OUT; the
// refresh toggle (bit 4) and the error bits (6, 7) read 0. The cone is pushed
// out while bit 1 is set and OUT is high.
//
// The speaker keeps a history of its settings (port 0x61 and channel 2) so
// that its level over any recent stretch of time can be computed afterwards.
#pragma once

#include <cstdint>

#include "pc/pc_machine.h"

extern const pc_device pc_speaker_device;

// Channel 2 was reprogrammed: a new stretch of the history begins now.
void pc_speaker_changed();
// Port 0x61 as last written.
uint8_t pc_speaker_port61();
