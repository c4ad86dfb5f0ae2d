// The 8042 keyboard controller and the keyboard behind it.
//
// Port 0x60 reads the output buffer (and empties it); port 0x64 reads the
// status: bit 0 output buffer full, bit 2 system flag, bit 4 keyboard not
// inhibited; the input buffer is never full. Bytes from the keyboard wait in
// its queue and land in the output buffer one at a time: the keyboard sends
// the next one when the buffer has been read, and it lands PC_KBC_BYTE_NS
// later (the serial line's pace); a byte fed to an idle controller lands at
// once. Each landing raises IRQ1, so a handler gets one byte per interrupt.
//
// Bytes written to port 0x60 go to the keyboard, which acknowledges each with
// 0xFA; 0xED sets the LEDs from the byte after it. Controller commands (port
// 0x64) are ignored.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pc/pc.h"
#include "pc/pc_machine.h"

constexpr int64_t PC_KBC_BYTE_NS = 1 * PC_NS_PER_MS;

extern const pc_device pc_kbc_device;

// The LEDs as the keyboard was last told (bit 0 scroll, 1 num, 2 caps lock).
uint8_t pc_kbc_leds();
// Bytes still waiting in the keyboard's queue.
size_t pc_kbc_queued();
