// The machine's first megabyte: one block of host memory, zeroed at reset,
// which the near-pointer calls expose. The BIOS data area lives in it at 0x400;
// the VGA window is at 0xA0000.
#pragma once

#include <cstdint>

#include "pc/pc_machine.h"

constexpr uint32_t PC_CONVENTIONAL_SIZE = 0x100000;

extern const pc_device pc_memory_device;

// The byte at linear address a (below 1 MiB).
uint8_t *pc_memory_at(uint32_t linear);
uint16_t pc_memory_word(uint32_t linear);
uint32_t pc_memory_dword(uint32_t linear);
void pc_memory_set_word(uint32_t linear, uint16_t value);
void pc_memory_set_dword(uint32_t linear, uint32_t value);

bool pc_memory_nearptr_enabled();
// A device that must know when near pointers go on or off (the VGA) registers
// here in its reset; the list is emptied when the machine resets. The hooks
// run just before the change, with the state it makes, so that they still
// see the old one through pc_memory_nearptr_enabled (what the program wrote
// was written with near pointers on, or without them).
void pc_memory_on_nearptr(void (*hook)(bool enabled));
