// The BIOS, DOS and DPMI-host services of the machine, and the default
// handlers of the hardware interrupt vectors.
//
//   vector 8 (IRQ0): BIOS tick count at 0040:006C + 1, at 24 hours (1,573,040
//     ticks) back to 0 with the midnight flag at 0040:0070 set; EOI.
//   vector 9 (IRQ1): reads the byte from port 0x60 (the BIOS keyboard buffer is
//     not kept); EOI.
//   other IRQ vectors: EOI (both controllers for IRQ 8-15). Other vectors: iret.
//   int 10h: AH=00h sets the video mode (kept at 0040:0049 and for the audit);
//     everything else, and the mode set too, goes to the VGA's hook when one is
//     installed.
//   int 1Ah: AH=00h read ticks (CX:DX, AL midnight flag, then cleared), AH=01h
//     set ticks, AH=02h read the real-time clock (CH:CL:DH in BCD, DL 0, carry
//     clear).
//   int 21h: AH=30h DOS version (AL major, AH minor, BH FFh).
//   int 2Fh: AX=1680h releases the time slice: AL=0 under a multitasking host;
//     a bare host leaves AL as it was (80h: not supported).
//   int 33h: the mouse driver (pc_mouse.h).
#pragma once

#include <cstdint>

#include "pc/pc_machine.h"

// Registers of a BIOS service; flags bit 0 is the carry.
struct pc_regs {
    uint16_t ax, bx, cx, dx, si, di, bp, flags;
};

inline uint8_t pc_lo(uint16_t r)
{
    return static_cast<uint8_t>(r);
}
inline uint8_t pc_hi(uint16_t r)
{
    return static_cast<uint8_t>(r >> 8);
}
inline void pc_set_lo(uint16_t *r, uint8_t v)
{
    *r = static_cast<uint16_t>((*r & 0xff00) | v);
}
inline void pc_set_hi(uint16_t *r, uint8_t v)
{
    *r = static_cast<uint16_t>((*r & 0x00ff) | v << 8);
}

extern const pc_device pc_bios_device;

// Runs software interrupt `vector` on the registers.
void pc_bios_interrupt(int vector, pc_regs *r);

// The VGA's part of int 10h: returns whether it handled the call. Installed
// by the VGA device in its reset (the machine's reset removes it).
using pc_int10_hook = bool (*)(pc_regs *r);
void pc_bios_set_int10_hook(pc_int10_hook hook);

// The BIOS video mode (03h at start).
uint8_t pc_bios_video_mode();
void pc_bios_set_video_mode(uint8_t mode);

uint32_t pc_bios_ticks();
// The vector still holds the handler the BIOS set at start.
bool pc_bios_vector_is_default(int vector);

// The real-time clock: seconds after midnight now.
int32_t pc_bios_rtc_seconds();
