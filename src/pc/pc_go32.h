// The DPMI host's side of the program's vectors: the selectors it hands out
// and the iret wrappers it makes.
#pragma once

#include <cstdint>

// Selector tokens: the program's code, its data alias, and the host's own code
// (which its default interrupt handlers run in).
constexpr uint16_t PC_PROGRAM_CS = 0x00a7;
constexpr uint16_t PC_PROGRAM_DS = 0x00af;
constexpr uint16_t PC_HOST_CS = 0x0010;

// Frees every wrapper.
void pc_go32_reset();
// Wrappers allocated and not freed.
int32_t pc_go32_wrappers_in_use();
