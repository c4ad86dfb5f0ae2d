// The mouse and its DOS driver (int 33h), as far as programs use it:
//   AX=0000h reset: AX=FFFFh and BX=3 (buttons) when a driver is present; the
//     press and release counts are cleared and the pointer is centred in the
//     range a driver sets for the mode (0 to 639 by 0 to 199, in mode 13h as
//     in text mode): CX 320, DX 100, screen pixel (160, 100). The front's and
//     the input script's next position (they give absolute ones) moves it on.
//   AX=0003h: BX buttons down (1 left, 2 right, 4 middle), CX x in the
//     640-wide units of mode 13h (pixel x * 2), DX y.
//   AX=0005h / AX=0006h with BX = button (0 left, 1 right, 2 middle): AX the
//     buttons down, BX the presses / releases of that button since the last
//     such call (then cleared), CX, DX where the last one happened.
// Without a driver (QUILLAMO_PC_MOUSE=0) int 33h changes no register, so the
// reset answers AX=0.
#pragma once

#include <cstdint>

#include "pc/pc_bios.h"
#include "pc/pc_machine.h"

extern const pc_device pc_mouse_device;

void pc_mouse_int33(pc_regs *r);
